// The process's mail sending thread: it sends each queued mail over SMTP (STARTTLS, then AUTH
// LOGIN) on a worker thread of its own and hands every finished job back to its producer through
// a callback on the recorder service thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "QNLib/Util/IoService.h"

namespace QNLib::Network {

struct MailJob;

// Queues a copy of a job and returns at once. Called on the recorder service thread.
class IMailSender {
public:
    virtual ~IMailSender() = default;
    // 0 when queued; -1 when refused (a full queue, or a stopped thread). A refused job still
    // reaches its callback while the loop runs, with result -1 and the reason in errorText.
    virtual int sendMail(const MailJob& job) = 0;
};

// The knobs of one mail thread; the defaults are the process's.
struct MailSettings {
    std::chrono::milliseconds connectTimeout{30000};  // TCP connect
    std::chrono::milliseconds replyTimeout{60000};    // each server reply, the TLS handshake included
    size_t maxWaiting = 100;                          // jobs waiting behind the one being sent
    // Certificates: the system's CAs and caFile (PEM, optional) are trusted, and the server's
    // certificate must name the host the job connects to, unless acceptUnverifiedCertificates.
    std::string caFile;
    bool acceptUnverifiedCertificates = false;
    // Without it a server that refuses or does not offer STARTTLS gets no login: the job fails.
    bool allowUnencryptedLogin = false;
};

class MailSendingThread : public IMailSender, public std::enable_shared_from_this<MailSendingThread> {
public:
    class ICallback {
    public:
        // Once per job, on the recorder service thread, after the send attempt, with result and
        // errorText filled.
        virtual void onMailSent(const MailJob& job) = 0;
        virtual ~ICallback() = default;
    };

    // The process's thread: the loader factory's loop and the settings given to
    // setProcessSettings before the first call. Made on first use.
    static std::shared_ptr<MailSendingThread> instance();
    static void setProcessSettings(const MailSettings& settings);

    // A thread of its own, delivering results on loop (tests, and the process's instance).
    static std::shared_ptr<MailSendingThread> create(const BoostIoServicePtr& loop,
                                                     const MailSettings& settings);

    ~MailSendingThread() override;
    MailSendingThread(const MailSendingThread&) = delete;
    MailSendingThread& operator=(const MailSendingThread&) = delete;

    int sendMail(const MailJob& job) override;

    // Ends the thread: the exchange in progress ends within its time-outs, jobs still waiting are
    // dropped (and logged), nothing more is posted to the loop. Call on the recorder service thread
    // before the loop ends; idempotent, and the destructor calls it.
    void stop();
    // The first half of stop, which returns at once: later jobs are refused, the waiting ones are
    // dropped (and logged) and the worker starts no further exchange. Lets the caller stop other
    // workers before it waits for this one.
    void requestStop();

private:
    struct Tls;

    MailSendingThread(const BoostIoServicePtr& loop, const MailSettings& settings);
    void run();
    void finish(MailJob&& job);
    void deliverResults();
    void postDelivery();

    const MailSettings settings_;
    std::unique_ptr<Tls> tls_;
    std::weak_ptr<boost::asio::io_context> loop_;
    std::list<MailJob> waiting_;
    std::list<MailJob> finished_;
    std::mutex mutex_;  // guards both lists and the flags
    std::condition_variable wake_;
    bool stopping_ = false;
    bool deliveryPosted_ = false;
    std::thread worker_;
};

}  // namespace QNLib::Network
