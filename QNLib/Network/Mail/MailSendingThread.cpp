// The mail worker: one SMTP exchange at a time over a socket it connects itself, STARTTLS with a
// verified (or, by setting, an unverified) certificate, AUTH LOGIN, the message, QUIT. Every reply
// has a deadline and a size bound, so no server can hold the worker longer than its time-outs.
#include "QNLib/Network/Mail/MailSendingThread.h"

#include <signal.h>

#include <sstream>

#include <openssl/x509v3.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/MailStream.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureSMTPClientSession.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Net/VerificationErrorArgs.h>
#include <Poco/Net/X509Certificate.h>
#include <Poco/String.h>

#include "QNLib/Codecs/Video/TurboJpegEncoder.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/Mail/MailJob.h"
#include "QNLib/Network/Mail/MailMessageText.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::Network {
namespace {

using Poco::Net::Context;

// A reply bigger than this is no SMTP reply (EHLO lists fit in a few hundred bytes).
constexpr size_t kMaxReplyBytes = 64 * 1024;

Poco::Timespan timespan(std::chrono::milliseconds duration) {
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(duration.count()) * 1000);
}

// The window of the reply the client waits for: it opens at each send (and at the connect, for
// the greeting), closes after the reply time-out, and holds at most kMaxReplyBytes.
class ReplyGuard {
public:
    explicit ReplyGuard(std::chrono::milliseconds timeout) : timeout_(timeout) { open(); }

    void open() {
        deadline_ = std::chrono::steady_clock::now() + timeout_;
        received_ = 0;
    }

    bool expired() const { return std::chrono::steady_clock::now() >= deadline_; }

    // What is left of the window, for the socket's receive time-out.
    Poco::Timespan left() const {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        if (rest.count() <= 0) throw Poco::TimeoutException(silenceText());
        return timespan(rest);
    }

    void received(int count) {
        if (count > 0) received_ += static_cast<size_t>(count);
        if (received_ > kMaxReplyBytes)
            throw Poco::IOException("The mail server's reply is longer than " +
                                    std::to_string(kMaxReplyBytes) + " bytes");
    }

    std::string silenceText() const {
        const auto ms = timeout_.count();
        return "The mail server did not answer within " +
               (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
    }

private:
    const std::chrono::milliseconds timeout_;
    std::chrono::steady_clock::time_point deadline_;
    size_t received_ = 0;
};

// Runs a receive inside the guard's window, with the guard's words for a time-out.
template <class Receive>
int guardedReceive(ReplyGuard& guard, Poco::Net::SocketImpl& socket, Receive&& receive) {
    socket.setReceiveTimeout(guard.left());
    int count = 0;
    try {
        count = receive();
    } catch (const Poco::TimeoutException&) {
        throw Poco::TimeoutException(guard.silenceText());
    }
    guard.received(count);
    return count;
}

// The plain TCP socket of an exchange.
class GuardedSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    explicit GuardedSocketImpl(std::shared_ptr<ReplyGuard> guard) : guard_(std::move(guard)) {}

    int sendBytes(const void* buffer, int length, int flags) override {
        guard_->open();
        return StreamSocketImpl::sendBytes(buffer, length, flags);
    }
    int receiveBytes(void* buffer, int length, int flags) override {
        return guardedReceive(*guard_, *this,
                              [&] { return StreamSocketImpl::receiveBytes(buffer, length, flags); });
    }

private:
    std::shared_ptr<ReplyGuard> guard_;
};

// Who last failed verification on this thread, in OpenSSL's words.
thread_local std::string lastVerificationError;

// The process's handler of certificates that failed verification: it rejects them, keeping the
// reason for the error text.
class RejectingCertificateHandler : public Poco::Net::InvalidCertificateHandler {
public:
    RejectingCertificateHandler() : InvalidCertificateHandler(false) {}
    void onInvalidCertificate(const void*, Poco::Net::VerificationErrorArgs& args) override {
        lastVerificationError = args.errorMessage();
        args.setIgnoreError(false);
    }
};

// The TLS socket that STARTTLS turns the plain one into.
class GuardedTlsSocketImpl : public Poco::Net::SecureStreamSocketImpl {
public:
    GuardedTlsSocketImpl(Poco::Net::StreamSocketImpl* plain, Context::Ptr context,
                         std::shared_ptr<ReplyGuard> guard)
        : SecureStreamSocketImpl(plain, std::move(context)), guard_(std::move(guard)) {}

    // The handshake, within one reply window; with verify, the certificate must also name host.
    void handshake(const std::string& host, bool verify) {
        setPeerHostName(host);
        guard_->open();
        setReceiveTimeout(guard_->left());
        lastVerificationError.clear();
        try {
            connectSSL();
        } catch (const Poco::TimeoutException&) {
            throw Poco::TimeoutException(guard_->silenceText());
        } catch (const Poco::Net::SSLException& e) {
            if (!lastVerificationError.empty())
                throw Poco::Net::CertificateValidationException(
                    "The mail server's certificate could not be verified: " + lastVerificationError);
            throw;
        }
        // A receive that times out inside the handshake leaves it unfinished without an error;
        // every certificate a server may send here has a key (no anonymous ciphers), so a
        // finished handshake always brought one. Whatever went over the unfinished handshake
        // would wait in the library's retries for many time-outs more.
        if (!havePeerCertificate()) {
            if (guard_->expired()) throw Poco::TimeoutException(guard_->silenceText());
            throw Poco::Net::SSLConnectionUnexpectedlyClosedException(
                "The mail server ended the TLS handshake before it was done");
        }
        if (verify) checkHost(host);
    }

    int sendBytes(const void* buffer, int length, int flags) override {
        guard_->open();
        return SecureStreamSocketImpl::sendBytes(buffer, length, flags);
    }
    int receiveBytes(void* buffer, int length, int flags) override {
        return guardedReceive(*guard_, *this,
                              [&] { return SecureStreamSocketImpl::receiveBytes(buffer, length, flags); });
    }

private:
    void checkHost(const std::string& host) {
        if (!havePeerCertificate())
            throw Poco::Net::CertificateValidationException("The mail server sent no certificate");
        const Poco::Net::X509Certificate certificate = peerCertificate();
        X509* x509 = const_cast<X509*>(certificate.certificate());
        Poco::Net::IPAddress address;
        const bool matches = Poco::Net::IPAddress::tryParse(host, address)
                                 ? X509_check_ip_asc(x509, host.c_str(), 0) == 1
                                 : X509_check_host(x509, host.c_str(), host.size(), 0, nullptr) == 1;
        if (!matches)
            throw Poco::Net::CertificateValidationException(
                "The mail server's certificate is not valid for " + host);
    }

    std::shared_ptr<ReplyGuard> guard_;
};

// The SMTP session over a socket connected beforehand; STARTTLS keeps the guard on the new socket.
class MailSession : public Poco::Net::SecureSMTPClientSession {
public:
    explicit MailSession(const Poco::Net::StreamSocket& socket) : SecureSMTPClientSession(socket) {}

    // Reads the greeting and says EHLO (HELO when refused).
    void greet() {
        std::string response;
        login(Poco::Environment::nodeName(), response);
    }

    // False when the server does not take STARTTLS.
    bool startTls(Context::Ptr context, const std::string& host, bool verify,
                  std::shared_ptr<ReplyGuard> guard) {
        std::string response;
        if (!isPositiveCompletion(sendCommand("STARTTLS", response))) return false;
        auto* plain = static_cast<Poco::Net::StreamSocketImpl*>(socket().impl());
        auto* tls = new GuardedTlsSocketImpl(plain, std::move(context), std::move(guard));
        const Poco::Net::StreamSocket secure(tls);
        tls->handshake(host, verify);
        socket() = secure;
        return true;
    }

    // AUTH LOGIN: greets again, and then answers the two challenges with the user name and the
    // password, whatever the challenges' words (servers word them differently).
    void loginWithLogin(const std::string& userName, const std::string& password) {
        std::string response;
        login(Poco::Environment::nodeName(), response);
        if (!offersLogin(response))
            throw Poco::Net::SMTPException("The mail service does not support LOGIN authentication",
                                           response);
        int status = sendCommand("AUTH LOGIN", response);
        if (!isPositiveIntermediate(status))
            throw Poco::Net::SMTPException("Cannot authenticate using LOGIN", response, status);
        status = sendCommand(base64Line(userName), response);
        if (!isPositiveIntermediate(status))
            throw Poco::Net::SMTPException("Login using LOGIN username failed", response, status);
        status = sendCommand(base64Line(password), response);
        if (!isPositiveCompletion(status))
            throw Poco::Net::SMTPException("Login using LOGIN password failed", response, status);
    }

    // MAIL FROM and RCPT TO the address, DATA, then the message's text (line starts doubled where
    // they are a dot) and its end.
    void sendMessageText(const std::string& address, const std::string& text) {
        const std::string angled = "<" + address + ">";
        std::string response;
        int status = sendCommand("MAIL FROM:", angled, response);
        if (!isPositiveCompletion(status))
            throw Poco::Net::SMTPException("Cannot send message", response, status);
        status = sendCommand("RCPT TO:", angled, response);
        if (!isPositiveCompletion(status))
            throw Poco::Net::SMTPException("Recipient rejected: " + angled, response, status);
        status = sendCommand("DATA", response);
        if (!isPositiveIntermediate(status))
            throw Poco::Net::SMTPException("Cannot send message data", response, status);
        Poco::Net::SocketOutputStream socketStream(socket());
        Poco::Net::MailOutputStream mail(socketStream);
        mail << text;
        mail.close();
        socketStream.flush();
        status = socket().receiveStatusMessage(response);
        if (!isPositiveCompletion(status))
            throw Poco::Net::SMTPException("The server rejected the message", response, status);
    }

private:
    // True when a line of the EHLO reply is "AUTH" with LOGIN among its mechanisms.
    static bool offersLogin(const std::string& reply) {
        std::istringstream lines(reply);
        for (std::string line; std::getline(lines, line);) {
            if (line.size() < 4) continue;
            std::istringstream words(line.substr(4));
            std::string word;
            if (!(words >> word) || Poco::icompare(word, "AUTH") != 0) continue;
            while (words >> word)
                if (Poco::icompare(word, "LOGIN") == 0) return true;
        }
        return false;
    }
};

std::once_flag tlsClientOnce;

// TLS 1.2 or later, with the system's CAs and caFile when verifying.
Context::Ptr makeContext(bool verify, const std::string& caFile) {
    Context::Params params;
    params.verificationMode = verify ? Context::VERIFY_RELAXED : Context::VERIFY_NONE;
    params.verificationDepth = 9;
    params.loadDefaultCAs = verify;
    params.caLocation = verify ? caFile : std::string();
    params.cipherList = "HIGH:!aNULL:!MD5:!RC4:@STRENGTH";
    Context::Ptr context = new Context(Context::TLS_CLIENT_USE, params);
    context->requireMinimumProtocol(Context::PROTO_TLSV1_2);
    // The host name is checked after the handshake, by OpenSSL's own rules.
    context->enableExtendedCertificateVerification(false);
    return context;
}

Context::Ptr makeVerifyingContext(const std::string& caFile) {
    if (!caFile.empty()) {
        try {
            return makeContext(true, caFile);
        } catch (const Poco::Exception& e) {
            logErrorString(__FILE__, __LINE__, "The mail CA file cannot be loaded: " + e.displayText(),
                           caFile.c_str());
        }
    }
    return makeContext(true, {});
}

std::string portText(int port) {
    return std::to_string(port);
}

}  // namespace

struct MailSendingThread::Tls {
    Context::Ptr verifying;
    Context::Ptr unverified;
};

namespace {

// One exchange; empty when the server accepted the message, else the error text.
std::string sendOne(const MailJob& job, const MailSettings& settings, const Context::Ptr& context,
                    Codecs::Video::IEncoder& encoder) {
    if (std::string why = invalidMailParameters(job); !why.empty()) return why;
    const std::string message = composeMailMessage(job, jpegAttachment(job.picture, encoder));

    auto guard = std::make_shared<ReplyGuard>(settings.replyTimeout);
    Poco::Net::StreamSocket socket(new GuardedSocketImpl(guard));
    socket.connect(Poco::Net::SocketAddress(job.server, static_cast<Poco::UInt16>(job.port)),
                   timespan(settings.connectTimeout));
    socket.setSendTimeout(timespan(settings.replyTimeout));
    // Without it the message's last short writes wait for the server's delayed acknowledgement.
    socket.setNoDelay(true);
    guard->open();
    MailSession session(socket);
    session.greet();
    if (!session.startTls(context, job.server, !settings.acceptUnverifiedCertificates, guard)) {
        if (!settings.allowUnencryptedLogin) return "The mail server does not offer STARTTLS";
        logErrorString(__FILE__, __LINE__, "The mail server does not offer STARTTLS; logging in unencrypted",
                       job.server.c_str());
    }
    session.loginWithLogin(job.userName, job.password);
    session.sendMessageText(mailAddress(job), message);
    try {
        session.close();
    } catch (const Poco::Exception& e) {
        // The message was accepted before QUIT: it went out.
        logErrorString(__FILE__, __LINE__, "QUIT failed after the mail was accepted: " + e.displayText(),
                       job.server.c_str());
    }
    return {};
}

std::mutex processSettingsMutex;
MailSettings processSettings;

}  // namespace

void MailSendingThread::setProcessSettings(const MailSettings& settings) {
    std::lock_guard lock(processSettingsMutex);
    processSettings = settings;
}

std::shared_ptr<MailSendingThread> MailSendingThread::instance() {
    static const std::shared_ptr<MailSendingThread> thread = [] {
        MailSettings settings;
        {
            std::lock_guard lock(processSettingsMutex);
            settings = processSettings;
        }
        BoostIoServicePtr loop = Client::AsioUrlLoaderFactory::instance().getService();
        if (!loop) logError(__FILE__, __LINE__, "The mail thread was made before the event loop", "");
        return create(loop, settings);
    }();
    return thread;
}

std::shared_ptr<MailSendingThread> MailSendingThread::create(const BoostIoServicePtr& loop,
                                                             const MailSettings& settings) {
    return std::shared_ptr<MailSendingThread>(new MailSendingThread(loop, settings));
}

MailSendingThread::MailSendingThread(const BoostIoServicePtr& loop, const MailSettings& settings)
    : settings_(settings), tls_(std::make_unique<Tls>()), loop_(loop) {
    std::call_once(tlsClientOnce, [] {
        // A server that closes while we write must give an error, not end the process.
        signal(SIGPIPE, SIG_IGN);
        Poco::Net::initializeSSL();
    });
    tls_->verifying = makeVerifyingContext(settings_.caFile);
    tls_->unverified = makeContext(false, {});
    static const bool clientSideReady = [this] {
        Poco::Net::SSLManager::instance().initializeClient(
            nullptr, Poco::Net::SSLManager::InvalidCertificateHandlerPtr(new RejectingCertificateHandler),
            tls_->verifying);
        return true;
    }();
    (void)clientSideReady;
    worker_ = std::thread([this] { run(); });
}

MailSendingThread::~MailSendingThread() {
    stop();
}

int MailSendingThread::sendMail(const MailJob& job) {
    MailJob copy = job;
    copy.result = 0;
    copy.errorText.clear();
    const char* refusal = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            refusal = "The mail thread has stopped";
        else if (waiting_.size() >= settings_.maxWaiting)
            refusal = "Mail queue is full";
        else
            waiting_.push_back(std::move(copy));
    }
    if (!refusal) {
        wake_.notify_one();
        return 0;
    }
    logError(__FILE__, __LINE__, refusal, job.server.c_str());
    copy.result = -1;
    copy.errorText = refusal;
    finish(std::move(copy));
    return -1;
}

void MailSendingThread::requestStop() {
    std::list<MailJob> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(waiting_);
    }
    wake_.notify_all();
    for (const MailJob& job : dropped)
        logErrorString(__FILE__, __LINE__, "A waiting mail was dropped at stop: " + headerSafe(job.subject),
                       job.server.c_str());
}

void MailSendingThread::stop() {
    requestStop();
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void MailSendingThread::run() {
    Codecs::Video::TurboJpegEncoder encoder;
    for (;;) {
        MailJob job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        const Context::Ptr& context =
            settings_.acceptUnverifiedCertificates ? tls_->unverified : tls_->verifying;
        std::string error;
        try {
            error = sendOne(job, settings_, context, encoder);
        } catch (const Poco::Exception& e) {
            error = e.displayText();
        } catch (const std::exception& e) {
            error = e.what();
        }
        job.result = error.empty() ? 0 : -1;
        job.errorText = withoutPassword(error, job.password);
        if (job.result != 0)
            logErrorString(__FILE__, __LINE__, "Could not send the mail: " + job.errorText,
                           (job.server + ":" + portText(job.port)).c_str());
        finish(std::move(job));
    }
}

void MailSendingThread::finish(MailJob&& job) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        finished_.push_back(std::move(job));
        post = !deliveryPosted_;
        deliveryPosted_ = true;
    }
    if (post) postDelivery();
}

void MailSendingThread::postDelivery() {
    // Only while the loop lives; the handler holds no strong reference to this thread.
    if (const BoostIoServicePtr loop = loop_.lock()) {
        boost::asio::post(*loop, [weak = weak_from_this()] {
            if (const auto self = weak.lock()) self->deliverResults();
        });
        return;
    }
    std::lock_guard lock(mutex_);
    deliveryPosted_ = false;
}

void MailSendingThread::deliverResults() {
    QN_ASSERT_SERVICE_THREAD();
    std::list<MailJob> jobs;
    {
        std::lock_guard lock(mutex_);
        jobs.swap(finished_);
        deliveryPosted_ = false;
    }
    for (const MailJob& job : jobs)
        if (job.callback) job.callback->onMailSent(job);
}

}  // namespace QNLib::Network
