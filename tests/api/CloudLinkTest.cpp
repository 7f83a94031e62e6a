// The recorder's cloud operations with a scripted cloud link attached, by the link's call counts,
// and the same operations once it is detached.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QNLib/Recorder/Core/Recorder.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/api/ScriptedCloudLink.h"

namespace {

using namespace QNLib;

class CloudLinkTest : public QNTest::ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        link_ = std::make_shared<QNTest::ScriptedCloudLink>(loop_);
        recorder_->attachCloudLink(link_);
    }
    // A user put straight into the tree (cloud names do not pass the user resource's rules).
    int putUser(const std::string& name) {
        Container* users = recorder_->getConfiguration()->obtainNamedChild(ctUsers);
        Container* user = users->addNewChild();
        user->setParam(Name, name);
        const int id = 100 + users->getChildrenCount();
        user->setParamInt(Id, id);
        return id;
    }

    std::shared_ptr<QNTest::ScriptedCloudLink> link_;
};

// Stands in for a handler: the callbacks are only passed through here.
struct Callbacks : Recorder::CRUD::IRecorderCloudCameraCallback, Recorder::CRUD::ICreatePairingCodeCallback {
    void onCloudPlanUpdated(int, const std::optional<std::string>&) override {}
    void onPairingCode(int) override {}
};

TEST_F(CloudLinkTest, EveryBranchGoesThroughTheLink) {
    EXPECT_TRUE(recorder_->isCloudLinked());
    link_->account.clear();
    EXPECT_FALSE(recorder_->isCloudLinked()) << "a link without an account";
    link_->account = "owner@example.test";

    const Recorder::CRUD::SystemInfo info = recorder_->getSystemInfo();
    EXPECT_EQ(info.planName, "Basic");
    EXPECT_EQ(info.cloudId, 4242);

    // One registration update per save, a forced one per refresh.
    ASSERT_EQ(recorder_->save(), 0);
    ASSERT_EQ(recorder_->save(), 0);
    EXPECT_EQ(link_->updates, 2);
    EXPECT_EQ(recorder_->refreshCloudRegistration(), 0);
    EXPECT_EQ(link_->forcedUpdates, 1);
    EXPECT_EQ(link_->updates, 2);

    // Linking hands the tokens over and updates the registration, then saves (one more).
    ASSERT_EQ(recorder_->linkCloudAccount("tok", "ref"), 0);
    EXPECT_EQ(link_->cloudTokens, (std::vector<std::pair<std::string, std::string>>{{"tok", "ref"}}));
    EXPECT_EQ(link_->updates, 4);
    EXPECT_EQ(recorder_->linkCloudAccount("", "ref"), -1);
    EXPECT_EQ(link_->cloudTokens.size(), 1u) << "an empty token reaches no link";

    // Removing a cloud identity removes its shared user; other users touch no link.
    const int identity = putUser("_cloudid_abc");
    const int lookalike = putUser("cloudid_xyz");
    ASSERT_EQ(recorder_->removeUser(identity), 0);
    ASSERT_EQ(recorder_->removeUser(lookalike), 0);
    EXPECT_EQ(link_->removedTokens, std::vector<std::string>{"abc"});

    // Pairing and plans: the link's own answers.
    auto callbacks = std::make_shared<Callbacks>();
    link_->code = 123456789;
    std::string password;
    EXPECT_EQ(recorder_->checkPairingCode(0, password), -1);
    EXPECT_EQ(recorder_->checkPairingCode(123456788, password), -1);
    EXPECT_TRUE(password.empty());
    EXPECT_EQ(recorder_->checkPairingCode(123456789, password), 0);
    EXPECT_EQ(password.size(), 20u);
    link_->code = 0;
    EXPECT_EQ(recorder_->checkPairingCode(0, password), -1) << "no code yet";
    link_->pairingStatus = 3;
    EXPECT_EQ(recorder_->getCloudState(), 3);
    link_->createPairingResult = -7;
    EXPECT_EQ(recorder_->createPairingCode(callbacks), -7);
    ASSERT_EQ(link_->pairingCallbacks.size(), 1u);
    EXPECT_EQ(link_->pairingCallbacks[0], callbacks);

    const int camera = addRtspCamera("One", 9, "/none");
    link_->updatePlanResult = 5;
    EXPECT_EQ(recorder_->setCameraCloudPlan(camera, 3, 17, callbacks), 5);
    EXPECT_EQ(recorder_->setCameraCloudPlan(camera + 1, 3, 18, callbacks), -1) << "unknown camera";
    ASSERT_EQ(link_->planCalls.size(), 1u);
    EXPECT_EQ(link_->planCalls[0].camera, camera);
    EXPECT_EQ(link_->planCalls[0].plan, 3);
    EXPECT_EQ(link_->planCalls[0].requestNumber, 17);

    // Unlinking removes the recorder from the cloud service.
    ASSERT_EQ(recorder_->unlinkCloudAccount(), 0);
    EXPECT_EQ(link_->removeRecorderCalls, 1);

    // Detached: the no-link answers, and the old link hears nothing more.
    recorder_->attachCloudLink(nullptr);
    const int updates = link_->updates;
    EXPECT_FALSE(recorder_->isCloudLinked());
    EXPECT_EQ(recorder_->getSystemInfo().planName, "");
    EXPECT_EQ(recorder_->getSystemInfo().cloudId, 0);
    EXPECT_EQ(recorder_->getCloudState(), -1);
    EXPECT_EQ(recorder_->createPairingCode(callbacks), -1);
    EXPECT_EQ(recorder_->setCameraCloudPlan(camera, 2, 19, callbacks), -2);
    ASSERT_EQ(recorder_->save(), 0);
    EXPECT_EQ(recorder_->refreshCloudRegistration(), 0);
    ASSERT_EQ(recorder_->linkCloudAccount("tok2", "ref2"), 0);
    ASSERT_EQ(recorder_->unlinkCloudAccount(), 0);
    EXPECT_EQ(link_->updates, updates);
    EXPECT_EQ(link_->forcedUpdates, 1);
    EXPECT_EQ(link_->cloudTokens.size(), 1u);
    EXPECT_EQ(link_->removeRecorderCalls, 1);
}

}  // namespace
