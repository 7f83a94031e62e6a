/*
 * Puts a motion start through two independent gates, push first and then e-mail, each a schedule
 * test followed by a minimum distance from the event that last passed it. Distances are measured
 * between event times, not by the wall clock. An e-mail leaves as a job filled in at that moment
 * from the account and the camera.
 */
#include "QNLib/Recorder/EventProcessor.h"

#include <cassert>
#include <utility>

#include "QNLib/Container/QNApplicationInfo.h"
#include "QNLib/Recorder/Event.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::Recorder {

// The two testers share a type, as do the two intervals, and e-mail comes first in each pair: a
// swapped call still compiles.
EventProcessor::EventProcessor(std::shared_ptr<IPushNotifier> managerApns, AutoContainer mailAccount,
                               std::shared_ptr<ScheduleTester> emailScheduleTester,
                               std::shared_ptr<ScheduleTester> apnsScheduleTester, uint64_t emailInterval,
                               uint64_t pushInterval, std::shared_ptr<Network::IMailSender> mailSender)
    : mailAccount_(std::move(mailAccount)),
      apnsScheduleTester_(std::move(apnsScheduleTester)),
      emailScheduleTester_(std::move(emailScheduleTester)),
      managerApns_(std::move(managerApns)),
      mailSender_(std::move(mailSender)),
      emailInterval_(emailInterval),
      pushInterval_(pushInterval) {
    // The members are tested because the moves above have emptied the parameters.
    assert(mailAccount_ && apnsScheduleTester_ && emailScheduleTester_ && managerApns_);
    assert(mailSender_);
}

void EventProcessor::onEvent(int type, int eventId, uint64_t time, const AutoContainer& camera,
                             const AutoVideoSample& picture) {
    if (type != kEventMotion) return;
    if (!camera) {
        logErrorCode(__FILE__, __LINE__, "motion event without a camera, event", eventId);
        return;
    }
    // Both tests in differences, so that no interval can wrap the sum: the push needs strictly
    // more than its interval, the e-mail at least its interval.
    if (apnsScheduleTester_->isIn(time) && time > lastPushTime_ && time - lastPushTime_ > pushInterval_) {
        // Set whatever becomes of the push, so a failed one also uses up the interval.
        lastPushTime_ = time;
        managerApns_->notify(camera, kEventMotion, eventId, time);
    }
    // These returns end the e-mail part only, so the push has to be decided above them.
    if (!emailScheduleTester_->isIn(time)) return;
    // Without the first test, an event older than the last e-mail would wrap the unsigned
    // difference to a huge value and pass. With an interval of 600,000,000 ticks (60 s), a
    // difference of exactly that passes.
    if (time < lastEmailTime_ || time - lastEmailTime_ < emailInterval_) return;
    lastEmailTime_ = time;
    mailSender_->sendMail(makeMail(time, camera, picture));
}

void EventProcessor::onMailSent(const Network::MailJob&) {}

Network::MailJob EventProcessor::makeMail(uint64_t time, const AutoContainer& camera,
                                          const AutoVideoSample& picture) {
    Network::MailJob job;
    job.server = mailAccount_->getParam(Address, true);
    job.port = mailAccount_->getParamInt(Port, true);
    job.userName = mailAccount_->getParam(UserName, true);
    job.password = mailAccount_->getParam(Password, true);
    const std::string name = camera->getParam(Name, false);
    job.subject = "Motion Detected: " + name;
    job.body = "Hello,\r\n\r\n" + getApplicationInfo()->getParam(AppFriendlyName, false) +
               " has detected motion on camera: " + name + ".\r\nTime: " + Util::Time(time).toLocalString() +
               "\r\n";
    job.picture = picture;
    // Gives null when no shared pointer owns this object, where shared_from_this would throw.
    job.callback = weak_from_this().lock();
    job.userData = 0;
    return job;
}

}  // namespace QNLib::Recorder
