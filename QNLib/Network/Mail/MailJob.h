// One e-mail as its producers queue it (the motion e-mails, the mail test), the callback that
// hears how it went, and the narrow face of the mail sending thread that producers call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QNLib/Codecs/Video/VideoSample.h"

namespace QNLib::Network {

struct MailJob;

// The process-wide worker that sends mails over SMTP. Producers see it only through IMailSender;
// its callback interface is named after it.
class MailSendingThread {
public:
    class ICallback {
    public:
        // Once per job, on the recorder service thread, after the send attempt, with result and
        // errorText filled.
        virtual void onMailSent(const MailJob& job) = 0;
        virtual ~ICallback() = default;
    };
};

// Copied by value into and out of the worker's queues.
struct MailJob {
    std::string server;    // SMTP host name or address
    int port = 0;          // used as an unsigned 16-bit value
    std::string userName;  // login name, also the sender and the one recipient
    std::string password;
    std::string subject;
    std::string body;                                        // plain text
    AutoVideoSample picture;                                 // optional attachment
    std::shared_ptr<MailSendingThread::ICallback> callback;  // may be empty
    uint64_t userData = 0;  // the producer's own value, handed back unchanged
    int result = 0;         // filled by the worker: 0 sent, -1 failed
    std::string errorText;  // filled by the worker on failure
};

// Queues a copy of a job and returns at once: 0; never blocks on the network, never refuses.
// Called on the recorder service thread.
class IMailSender {
public:
    virtual ~IMailSender() = default;
    virtual int sendMail(const MailJob& job) = 0;
};

}  // namespace QNLib::Network
