// The recorder's start on a data folder: the defaults of a fresh installation.
#include <gtest/gtest.h>

#include <filesystem>

#include "QNLib/Recorder/Core/Recorder.h"
#include "tests/recorder/RecorderFixture.h"

namespace {

using namespace QNLib;

class RecorderStartTest : public QNTest::RecorderFixture {};

TEST_F(RecorderStartTest, FreshFolderGetsTheDefaultsSavedAtOnce) {
    ASSERT_EQ(0, startRecorder());
    EXPECT_TRUE(std::filesystem::exists(configFile()));
    Container* schedules = recorder_->getSchedules();
    ASSERT_NE(nullptr, schedules);
    ASSERT_EQ(5, schedules->getChildrenCount());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(i + 1, schedules->getChildAt(i)->getParamInt(Id, false));
    EXPECT_EQ(0, recorder_->getHttpPort());
    EXPECT_GE(recorder_->getHttpsPort(), 17001);
    EXPECT_LE(recorder_->getHttpsPort(), 56999);
}

}  // namespace
