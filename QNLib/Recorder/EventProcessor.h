// A camera's notifications: each stored motion start may become a push notification and an
// e-mail, each channel by its own week schedule and minimum interval.
#pragma once

#include <cstdint>
#include <memory>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNContainer.h"
#include "QNLib/Network/Mail/MailJob.h"
#include "QNLib/Recorder/IPushNotifier.h"
#include "QNLib/Recorder/Schedule/ScheduleTester.h"

namespace QNLib::Recorder {

// Owned by the camera's graph; recorder service thread only. Hold it by a shared pointer: its
// mail jobs name it as their callback.
class EventProcessor : public Network::MailSendingThread::ICallback,
                       public std::enable_shared_from_this<EventProcessor> {
public:
    // mailAccount: the recorder's mail account, read at each e-mail (an account update changes it
    // in place). Intervals in 100-ns ticks: EmailCooldown (98) and iPhoneNotificationCooldown (97)
    // seconds times 10,000,000. mailSender: the process's mail sending thread. All pointers must
    // be present.
    EventProcessor(std::shared_ptr<IPushNotifier> managerApns, AutoContainer mailAccount,
                   std::shared_ptr<ScheduleTester> emailScheduleTester,
                   std::shared_ptr<ScheduleTester> apnsScheduleTester, uint64_t emailInterval,
                   uint64_t pushInterval, std::shared_ptr<Network::IMailSender> mailSender);

    // A stored event (the graph calls it right after EventManager::addEvent): only a motion start
    // (3000) notifies. time: the event's start in ticks; picture: the full frame that raised it.
    // A push goes out when the push schedule admits time and more than the push interval has
    // passed since the last push; an e-mail when the e-mail schedule admits time and at least the
    // e-mail interval has passed since the last e-mail.
    void onEvent(int type, int eventId, uint64_t time, const AutoContainer& camera,
                 const AutoVideoSample& picture);

    // The mail thread logs the outcome of motion e-mails; nothing more to do.
    void onMailSent(const Network::MailJob& job) override;

    uint64_t lastEmailTime() const { return lastEmailTime_; }
    uint64_t lastPushTime() const { return lastPushTime_; }

private:
    Network::MailJob makeMail(uint64_t time, const AutoContainer& camera, const AutoVideoSample& picture);

    AutoContainer mailAccount_;
    std::shared_ptr<ScheduleTester> apnsScheduleTester_;
    std::shared_ptr<ScheduleTester> emailScheduleTester_;
    std::shared_ptr<IPushNotifier> managerApns_;
    std::shared_ptr<Network::IMailSender> mailSender_;
    uint64_t emailInterval_;
    uint64_t pushInterval_;
    uint64_t lastEmailTime_ = 0;  // start of the event that last gave an e-mail
    uint64_t lastPushTime_ = 0;   // start of the event that last gave a push
};

}  // namespace QNLib::Recorder
