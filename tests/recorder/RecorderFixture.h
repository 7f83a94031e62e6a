// A recorder of its own in a temporary data folder, on the test's loop, with the folders laid out
// as the service thread lays them out.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "QNLib/Recorder/Core/Recorder.h"
#include "QNLib/Recorder/Transcoding/X264FileTranscoderQueue.h"
#include "QNLib/Util/ServiceThread.h"
#include "tests/support/TestSupport.h"

namespace QNTest {

class RecorderFixture : public testing::Test {
protected:
    std::string dataFolder() const { return dir_.path().string(); }
    std::string configFile() const { return dataFolder() + "/qn_storage/qnnvr.config"; }
    std::string databaseFolder() const { return dataFolder() + "/qn_storage/qndb"; }
    std::string storageFolder() const { return dataFolder() + "/qn_storage"; }

    // A new recorder over the folder (any earlier one stopped first); start's result.
    int startRecorder(QNLib::Recorder::RecorderOptions options = {}) {
        stopRecorder();
        if (!options.transcoder) options.transcoder = &transcoder_;
        recorder_ = std::make_shared<QNLib::Recorder::Recorder>(loop_, dataFolder() + "/ssl/", configFile(),
                                                                storageFolder(), std::move(options));
        return recorder_->start(databaseFolder(), "Vistrel");
    }
    void stopRecorder() {
        if (recorder_) recorder_->stop();
        recorder_.reset();
    }
    void TearDown() override { stopRecorder(); }

    QNLib::ServiceThreadScope serviceThread_;  // the test's thread runs the loop
    TempDir dir_;
    std::shared_ptr<boost::asio::io_context> loop_ = std::make_shared<boost::asio::io_context>();
    QNLib::Recorder::X264FileTranscoderQueue transcoder_;
    std::shared_ptr<QNLib::Recorder::Recorder> recorder_;
};

}  // namespace QNTest
