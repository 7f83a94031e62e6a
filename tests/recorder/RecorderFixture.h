// A recorder of its own in a temporary data folder, on the test's loop, with the folders laid out
// as the service thread lays them out.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
    std::string databasePath() const { return databaseFolder() + "/qnnvr.db"; }
    std::string backupPath() const { return databaseFolder() + "/qnnvr2.db"; }

    // The permission bits as `stat -c %a` prints them; "" when path is missing.
    static std::string mode(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return "";
        char text[8];
        std::snprintf(text, sizeof text, "%o", st.st_mode & 07777);
        return text;
    }
    // The names the recorder kept path's broken files under: path + "." + a UTC time stamp (and a
    // counter when one name was taken); their companions are not counted.
    static std::vector<std::string> keptAside(const std::string& path) {
        std::vector<std::string> out;
        const std::filesystem::path p(path);
        const std::string prefix = p.filename().string() + ".";
        for (const auto& entry : std::filesystem::directory_iterator(p.parent_path())) {
            const std::string name = entry.path().filename().string();
            auto endsWith = [&name](const std::string& end) {
                return name.size() >= end.size() &&
                       name.compare(name.size() - end.size(), end.size(), end) == 0;
            };
            if (name.rfind(prefix + "20", 0) == 0 && name.find('T', prefix.size()) == prefix.size() + 8 &&
                !endsWith("-wal") && !endsWith("-journal") && !endsWith("-shm"))
                out.push_back(entry.path().string());
        }
        return out;
    }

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
