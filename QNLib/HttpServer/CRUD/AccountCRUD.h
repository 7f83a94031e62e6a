// The FTP and mail account resources, the FTP upload history and the test mail: the viewer's
// settings pages read the accounts (never their password), change them, watch the uploads and try
// mail settings before saving them. Every operation runs on the recorder service thread.
#pragma once

#include <list>
#include <memory>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/HttpServer/CRUD/BaseCrud.h"
#include "QNLib/Network/Mail/MailJob.h"

namespace QNLib::Network {
class FtpUploadThread;
}

namespace QNLib::Recorder::CRUD {
class IRecorderFtpAccounts;
class IRecorderMailAccounts;
}  // namespace QNLib::Recorder::CRUD

namespace QNLib::HttpServer::CRUD {

// An account body's fields that go into commands and headers hold no CR, LF or NUL, and its Port,
// when given, is a whole number from 0 to 65535.
bool isSafeAccount(const Container& account);

// GET, POST and PUT /qnnvr/ftp/account/<id>.
class FtpAccount : public BaseCrud {
public:
    // accounts outlives the handler.
    explicit FtpAccount(Recorder::CRUD::IRecorderFtpAccounts* accounts);
    // Id, Name, Address, Port, UserName and F; "unexpected account ID" without such an account.
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;
    // Name, UserName, Password, Address, Port and F of the body go into the account of the path's
    // id: "The Account is updated.", "unexpected account format" or "error updating the account".
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;

private:
    Recorder::CRUD::IRecorderFtpAccounts* accounts_;
};

// GET /qnnvr/ftp/history/1: the waiting uploads, the current one and the recent results.
class FtpHistory : public BaseCrud {
public:
    explicit FtpHistory(std::shared_ptr<Network::FtpUploadThread> uploads) : uploads_(std::move(uploads)) {}
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

private:
    std::shared_ptr<Network::FtpUploadThread> uploads_;
};

// GET, POST and PUT /qnnvr/mail/account/<id>, as the FTP account without F.
class MailAccount : public BaseCrud {
public:
    explicit MailAccount(Recorder::CRUD::IRecorderMailAccounts* accounts);
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;

private:
    Recorder::CRUD::IRecorderMailAccounts* accounts_;
};

// POST /qnnvr/mail/test: a mail with the body's settings to its user; the answer waits for the
// mail thread's result.
class MailTestCRUD : public BaseCrud {
public:
    // Holds the requests that wait for their mail; each job carries its Responder's address.
    class MailCallback : public Network::MailSendingThread::ICallback,
                         public std::enable_shared_from_this<MailCallback> {
    public:
        explicit MailCallback(std::shared_ptr<Network::IMailSender> sender) : sender_(std::move(sender)) {}
        void onMailSent(const Network::MailJob& job) override;
        void sendTestMail(const Container& settings, const std::shared_ptr<Responder>& responder);

    private:
        std::shared_ptr<Network::IMailSender> sender_;
        std::list<std::shared_ptr<Responder>> waiting_;
    };

    explicit MailTestCRUD(std::shared_ptr<Network::IMailSender> sender)
        : callback_(std::make_shared<MailCallback>(std::move(sender))) {}
    void create(const Request& request, const std::shared_ptr<Responder>& responder) override;

private:
    std::shared_ptr<MailCallback> callback_;
};

}  // namespace QNLib::HttpServer::CRUD
