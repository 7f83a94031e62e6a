// The recorder's FTP and mail accounts and its cloud operations without a cloud link.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "QNLib/Recorder/Core/FtpSettings.h"
#include "QNLib/Recorder/Core/Recorder.h"
#include "tests/recorder/RecorderUsersSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace QNLib;
using QNTest::OwnedTree;

class SettingsLog : public Network::IFtpSettingsSink {
public:
    void setSettings(const Network::FtpSettings& settings) override { received.push_back(settings); }
    std::vector<Network::FtpSettings> received;
};

class RecorderAccountsTest : public QNTest::StartedRecorderFixture {
protected:
    void TearDown() override {
        QNLib::Recorder::setFtpSettingsSink(nullptr);
        StartedRecorderFixture::TearDown();
    }
};

TEST_F(RecorderAccountsTest, UpdatingTheFtpAccountHandsItsSettingsOver) {
    auto sink = std::make_shared<SettingsLog>();
    QNLib::Recorder::setFtpSettingsSink(sink);
    recorder_->getConfiguration()->setParam(Name, "Büro-Kamera 2_x!");
    Container* account = recorder_->getFtpAccount(1);
    ASSERT_NE(account, nullptr);

    OwnedTree given;
    given->setParamInt(Id, 1);
    given->setParam(Address, "ftp.example.test");
    given->setParamInt(Port, 2121);
    given->setParam(UserName, "uploader");
    given->setParam(Password, "ftp-secret-pw");
    given->setParam(F, "/videos");
    ASSERT_EQ(0, recorder_->updateFtpAccount(given.get()));
    EXPECT_EQ(recorder_->getFtpAccount(1), account) << "changed in place";
    EXPECT_EQ(account->getParam(Address, false), "ftp.example.test");

    ASSERT_EQ(sink->received.size(), 1u);
    const Network::FtpSettings& s = sink->received[0];
    EXPECT_EQ(s.server, "ftp.example.test");
    EXPECT_EQ(s.port, 2121);
    EXPECT_EQ(s.userName, "uploader");
    EXPECT_EQ(s.password, "ftp-secret-pw");
    EXPECT_EQ(s.folder, "/videos");
    EXPECT_EQ(s.recorderFolder, "rec__BroKamera2x");

    given->setParamInt(Id, 2);
    {
        QNTest::LogCapture log;
        EXPECT_EQ(-1, recorder_->updateFtpAccount(given.get()));
        EXPECT_TRUE(log.contains("FTP account not found"));
    }
    EXPECT_EQ(sink->received.size(), 1u);
    EXPECT_EQ(recorder_->getFtpAccount(2), nullptr);

    OwnedTree saved(savedConfiguration());
    EXPECT_EQ(saved->getNamedChild(ctFtpAccounts)->findChildByIntParam(Id, 1)->getParam(F, false), "/videos");
}

TEST_F(RecorderAccountsTest, TheRecorderUploadThreadTakesTheSettingsUnlogged) {
    QNTest::LogCapture log;
    OwnedTree given;
    given->setParamInt(Id, 1);
    given->setParam(Address, "ftp.example.test");
    given->setParam(UserName, "uploader");
    given->setParam(Password, "ftp-secret-pw");
    ASSERT_EQ(0, recorder_->updateFtpAccount(given.get()));
    const Network::FtpSettings taken = recorder_->getFtpUploadThread()->getSettings();
    EXPECT_EQ(taken.server, "ftp.example.test");
    EXPECT_EQ(taken.password, "ftp-secret-pw");
    for (const std::string& line : log.lines())
        for (const char* secret : {"ftp-secret-pw", "uploader", "ftp.example.test"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(RecorderAccountsTest, MailAccountIsChangedInPlace) {
    Container* account = recorder_->getMailAccount(1);
    ASSERT_NE(account, nullptr);
    OwnedTree given;
    given->setParamInt(Id, 1);
    given->setParam(Address, "smtp.example.test");
    given->setParam(UserName, "me@example.test");
    ASSERT_EQ(0, recorder_->updateMailAccount(given.get()));
    EXPECT_EQ(recorder_->getMailAccount(1), account) << "the event processors hold this container";
    EXPECT_EQ(account->getParam(Address, false), "smtp.example.test");
    given->setParamInt(Id, 3);
    EXPECT_EQ(-1, recorder_->updateMailAccount(given.get()));
    EXPECT_EQ(recorder_->getMailAccount(3), nullptr);
    OwnedTree saved(savedConfiguration());
    EXPECT_EQ(saved->getNamedChild(ctMailAccounts)->findChildByIntParam(Id, 1)->getParam(UserName, false),
              "me@example.test");
}

TEST_F(RecorderAccountsTest, LinkingKeepsOneCloudUserAndUnlinkingRemovesEveryUser) {
    const std::string cloudName = "_cloud_" + recorder_->getConfiguration()->getParam(Id, false);
    OwnedTree local;
    local->setParam(Name, "local");
    local->setParam(Password, "pw");
    ASSERT_EQ(0, recorder_->addUser(local.get()));

    ASSERT_EQ(0, recorder_->linkCloudAccount("token-1", "refresh-1"));
    ASSERT_EQ(0, recorder_->linkCloudAccount("token-2", "refresh-2"));
    Container* users = slot(ctUsers);
    int cloudUsers = 0;
    for (int i = 0; i < users->getChildrenCount(); ++i)
        cloudUsers += users->getChildAt(i)->getParam(Name, false) == cloudName;
    EXPECT_EQ(cloudUsers, 1);
    Container* cloud = users->findChildByParam(Name, cloudName);
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->getParamInt(Id, false), 2);
    EXPECT_TRUE(cloud->getParam(Password, false).starts_with("$pbkdf2-sha256$"));
    EXPECT_EQ(recorder_->authenticateUser(cloudName, "token-2"), cloud);
    EXPECT_EQ(recorder_->authenticateUser(cloudName, "token-1"), nullptr);
    EXPECT_EQ(recorder_->getConfiguration()->getParam(Token, false), "token-2");
    EXPECT_EQ(recorder_->getConfiguration()->getParam(R, false), "refresh-2");
    EXPECT_FALSE(recorder_->isCloudLinked()) << "no cloud link is attached";

    ASSERT_EQ(0, recorder_->unlinkCloudAccount());
    EXPECT_EQ(slot(ctUsers)->getChildrenCount(), 0);
    {
        OwnedTree saved(savedConfiguration());
        EXPECT_EQ(saved->getNamedChild(ctUsers)->getChildrenCount(), 0);
        EXPECT_FALSE(saved->hasParam(Token, false));
        EXPECT_FALSE(saved->hasParam(R, false));
    }
    OwnedTree again;
    again->setParam(Name, "local");
    ASSERT_EQ(0, recorder_->addUser(again.get()));
    EXPECT_EQ(again->getParamInt(Id, false), 3) << "Ids are not given out twice";
}

TEST_F(RecorderAccountsTest, CloudOperationsAnswerAsWithoutALink) {
    Container* camera = slot(ctCameras)->addNewChild();
    camera->setParamInt(Id, 7);
    camera->setParamInt(CloudUploadMode, 2);
    int mode = -1;
    EXPECT_EQ(0, recorder_->getCameraCloudPlan(7, mode));
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(-1, recorder_->getCameraCloudPlan(8, mode));
    EXPECT_EQ(-2, recorder_->setCameraCloudPlan(7, 3, 1, nullptr));
    EXPECT_EQ(-1, recorder_->setCameraCloudPlan(8, 3, 1, nullptr));
    EXPECT_EQ(camera->getParamInt(CloudUploadMode, false), 2);

    std::string text = "unchanged";
    int seconds = 5;
    OwnedTree home;
    EXPECT_FALSE(recorder_->isCloudLinked());
    EXPECT_EQ(-1, recorder_->createPairingCode(nullptr));
    EXPECT_EQ(-1, recorder_->checkPairingCode(0, text));
    EXPECT_EQ(-1, recorder_->checkPairingCode(123456, text));
    EXPECT_EQ(-1, recorder_->getCloudState());
    EXPECT_EQ(-1, recorder_->linkHomeAccount(home.get(), text, text));
    EXPECT_EQ(-1, recorder_->getLinkState(text, seconds));
    EXPECT_EQ(0, recorder_->removeLink());
    EXPECT_EQ(text, "unchanged") << "no pairing password leaves the recorder";
    EXPECT_EQ(seconds, 5);

    EXPECT_FALSE(recorder_->isLinkWindowOpen());
    EXPECT_EQ(0, recorder_->openLinkWindow());
    EXPECT_TRUE(recorder_->isLinkWindowOpen());
}

}  // namespace
