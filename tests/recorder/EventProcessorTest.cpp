// The event processor's push and e-mail decisions with recording fakes of the push manager and
// the mail thread: the two interval rules, the schedules, the kinds that never notify, and the
// mail job byte for byte.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNApplicationInfo.h"
#include "QNLib/Container/QNContainer.h"
#include "QNLib/Recorder/EventProcessor.h"
#include "QNLib/Util/QNTime.h"
#include "tests/recorder/RecorderTestSupport.h"

namespace {

using namespace QNLib;
using namespace QNLib::Recorder;

// Times and intervals are handed to the processor in ticks. The tests count in seconds and
// multiply by this at the call.
constexpr uint64_t kSecond = kTicksPerSecond;

// Event times in these tests are this moment plus whole seconds, so a recorded time turns back
// into its offset by subtraction.
const uint64_t kT0 = QNTest::utcTicks(2026, 7, 6, 14, 5, 9);  // a Monday

// Keeps the arguments of each push, so a test reads the decision from the list and nothing is
// sent.
class RecordingPush : public IPushNotifier {
public:
    struct Call {
        AutoContainer camera;
        int type, eventId;
        uint64_t time;
    };
    // The interval cases expect a push at 0 s to hold back one at 60 s although this returned -1,
    // so the result must not decide whether the interval starts.
    int notify(const AutoContainer& camera, int type, int eventId, uint64_t time) override {
        calls.push_back({camera, type, eventId, time});
        return -1;  // not looked at
    }
    std::vector<Call> calls;
};

// Stores the jobs and never answers them: the callback a job carries is not called from here.
class RecordingMail : public Network::IMailSender {
public:
    int sendMail(const Network::MailJob& job) override {
        jobs.push_back(job);
        return 0;
    }
    std::vector<Network::MailJob> jobs;
};

// Fills the whole schedule with one character, so the answer does not depend on weekday or hour:
// '1' lets a channel through, '0' holds it back.
std::shared_ptr<ScheduleTester> schedule(char c) {
    return std::make_shared<ScheduleTester>(std::string(ScheduleTester::kLength, c));
}

class EventProcessorTest : public testing::Test {
protected:
    void SetUp() override {
        camera_->setParamInt(Id, 4);
        camera_->setParam(Name, "Front Door");
        // The account inherits its server from a container above it.
        accounts_->setParam(Address, "127.0.0.1");
        // The parent goes in as a raw pointer. accounts_ is declared before account_, so the
        // fixture releases the child first.
        account_ = AutoContainer::adopt(new Container(accounts_.get()));
        account_->setParam(Port, "2525");
        account_->setParam(UserName, "alarm@example.org");
        account_->setParam(Password, "secret");
    }
    // Without the clear, sender and processor would keep each other alive after the test.
    void TearDown() override {
        mail_->jobs.clear();  // each job names its processor, which holds the sender
    }

    // The mail value stands before the push value in both pairs. Swapped arguments would still
    // compile, so keep to this order.
    std::shared_ptr<EventProcessor> make(uint64_t emailSeconds, uint64_t pushSeconds, char mailSchedule = '1',
                                         char pushSchedule = '1') {
        return std::make_shared<EventProcessor>(push_, account_, schedule(mailSchedule),
                                                schedule(pushSchedule), emailSeconds * kSecond,
                                                pushSeconds * kSecond, mail_);
    }
    std::vector<uint64_t> pushTimes() const {
        std::vector<uint64_t> out;
        for (const auto& c : push_->calls) out.push_back(c.time);
        return out;
    }

    AutoContainer camera_ = Container::create();
    AutoContainer accounts_ = Container::create();
    AutoContainer account_;
    std::shared_ptr<RecordingPush> push_ = std::make_shared<RecordingPush>();
    std::shared_ptr<RecordingMail> mail_ = std::make_shared<RecordingMail>();
    // The mail body shows local time. With the zone fixed, the expected text does not depend on
    // the machine.
    QNTest::ScopedTimeZone tz_{QNTest::kCentralEurope};
};

// Motion at the given offsets (s) from t0: which offsets push and which mail.
TEST_F(EventProcessorTest, IntervalsPushStrictlyAfterMailAtTheInterval) {
    struct Case {
        const char* name;
        uint64_t emailSeconds, pushSeconds;
        std::vector<uint64_t> offsets;
        std::vector<uint64_t> pushes, mails;
    };
    // In the first case mail goes at 60 s because the full interval is enough, while the push
    // needs more and goes at 61 s. Mail stays out at 61 s, only 1 s after its last one.
    const Case cases[] = {
        {"60 s each", 60, 60, {0, 30, 60, 61}, {0, 61}, {0, 60}},
        {"push only after more than 60 s", 600, 60, {0, 60, 61, 121}, {0, 61}, {0}},
        {"the channels count on their own", 10, 100, {0, 10, 20, 101}, {0, 101}, {0, 10, 20, 101}},
        {"interval 0: the same moment mails again, never pushes again", 0, 0, {0, 0, 1}, {0, 1}, {0, 0, 1}},
        {"a step back in time notifies neither", 0, 0, {100, 50}, {100}, {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes are shared by the cases and must be emptied. The processor is new each time,
        // so its last times start afresh.
        push_->calls.clear();
        mail_->jobs.clear();
        auto processor = make(c.emailSeconds, c.pushSeconds);
        int id = 0;
        std::vector<uint64_t> mails;
        for (uint64_t offset : c.offsets) {
            // Growth of the job list tells which event queued a mail. This relies on onEvent
            // handing over the job before it returns.
            const size_t before = mail_->jobs.size();
            processor->onEvent(3000, ++id, kT0 + offset * kSecond, camera_, AutoVideoSample());
            if (mail_->jobs.size() > before) mails.push_back(offset);
        }
        std::vector<uint64_t> pushes;
        for (uint64_t t : pushTimes()) pushes.push_back((t - kT0) / kSecond);
        EXPECT_EQ(pushes, c.pushes);
        EXPECT_EQ(mails, c.mails);
    }
}

TEST_F(EventProcessorTest, OnlyMotionStartsNotify) {
    auto processor = make(0, 0);
    // Both intervals are 0 and both schedules open, so only the kind can hold these back. 2000
    // comes last with an earlier time, which matters little while the last times stay at 0.
    for (int type : {100, 101, 106, 200, 201, 3001, 3002, 2000})
        processor->onEvent(type, 1, kT0 + static_cast<uint64_t>(type) * kSecond, camera_, AutoVideoSample());
    EXPECT_TRUE(push_->calls.empty());
    EXPECT_TRUE(mail_->jobs.empty());
    // A kind that is ignored must not start an interval either, or it would delay the next motion
    // notification.
    EXPECT_EQ(processor->lastPushTime(), 0u);
    EXPECT_EQ(processor->lastEmailTime(), 0u);
}

TEST_F(EventProcessorTest, SchedulesGateEachChannel) {
    auto pushOnly = make(0, 0, '0', '1');
    pushOnly->onEvent(3000, 7, kT0, camera_, AutoVideoSample());
    ASSERT_EQ(push_->calls.size(), 1u);
    // Compares pointers: the notifier gets the same container, not a copy of it.
    EXPECT_EQ(push_->calls[0].camera.get(), camera_.get());
    EXPECT_EQ(push_->calls[0].type, 3000);
    EXPECT_EQ(push_->calls[0].eventId, 7);
    EXPECT_EQ(push_->calls[0].time, kT0);
    EXPECT_TRUE(mail_->jobs.empty());
    EXPECT_EQ(pushOnly->lastEmailTime(), 0u);  // an e-mail outside its schedule moves nothing

    push_->calls.clear();
    auto mailOnly = make(0, 0, '1', '0');
    mailOnly->onEvent(3000, 8, kT0, camera_, AutoVideoSample());
    EXPECT_TRUE(push_->calls.empty());
    EXPECT_EQ(mail_->jobs.size(), 1u);
    EXPECT_EQ(mailOnly->lastPushTime(), 0u);
}

TEST_F(EventProcessorTest, MailJobByteForByte) {
    auto processor = make(60, 60);
    const AutoVideoSample picture = createEmptyImageSample();
    processor->onEvent(3000, 12, kT0, camera_, picture);
    ASSERT_EQ(mail_->jobs.size(), 1u);
    const Network::MailJob& job = mail_->jobs[0];
    EXPECT_EQ(job.server, "127.0.0.1");
    EXPECT_EQ(job.port, 2525);
    EXPECT_EQ(job.userName, "alarm@example.org");
    EXPECT_EQ(job.password, "secret");
    EXPECT_EQ(job.subject, "Motion Detected: Front Door");
    // The name is read from the application info rather than written out here. An empty one would
    // let the body check pass with the name missing.
    const std::string app = getApplicationInfo()->getParam(AppFriendlyName, false);
    ASSERT_FALSE(app.empty());
    // 14:05:09 UTC in summer is 16:05:09 local; the zone is named by its standard abbreviation.
    EXPECT_EQ(job.body, "Hello,\r\n\r\n" + app +
                            " has detected motion on camera: Front Door.\r\n"
                            "Time: Mon Jul  6 16:05:09 2026 CET\r\n");
    // The job must carry the very sample that came with the event, so an empty image is enough
    // here.
    EXPECT_EQ(job.picture.get(), picture.get());
    EXPECT_EQ(job.callback.get(), processor.get());
    EXPECT_EQ(job.userData, 0u);
    EXPECT_EQ(job.result, 0);

    // An account changed in place serves the next e-mail; an empty account still queues it.
    account_->setParam(Port, "587");
    // The account had its server only by inheritance, so removing it from the parent leaves "" in
    // the next job. The port was set on the account itself.
    accounts_->removeParam(Address);
    // Exactly 60 s after the first event, the earliest moment at which the 60 s mail interval
    // admits another.
    processor->onEvent(3000, 13, kT0 + 60 * kSecond, camera_, AutoVideoSample());
    ASSERT_EQ(mail_->jobs.size(), 2u);
    EXPECT_EQ(mail_->jobs[1].port, 587);
    EXPECT_EQ(mail_->jobs[1].server, "");
    EXPECT_TRUE(mail_->jobs[1].body.ends_with("\r\nTime: Mon Jul  6 16:06:09 2026 CET\r\n"))
        << mail_->jobs[1].body;
}

}  // namespace
