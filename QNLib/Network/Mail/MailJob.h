// One e-mail as its producers queue it (the motion e-mails, the mail test). The callback that
// hears how it went and the face producers call (IMailSender) are in MailSendingThread.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Network/Mail/MailSendingThread.h"

namespace QNLib::Network {

// Copied by value into and out of the worker's queues.
struct MailJob {
    std::string server;    // SMTP host name or address
    int port = 0;          // 1 to 65535; anything else fails the job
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

}  // namespace QNLib::Network
