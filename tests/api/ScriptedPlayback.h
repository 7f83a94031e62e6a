// What the playback handler's tests turn by hand: a clock that moves one tick per expiry, a timer
// whose expiry the test fires, recordings given as a list of sample times, and a connection whose
// queue the test sets and whose parts it reads back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "QNLib/HttpServer/CRUD/RecVideoPullCRUD.h"
#include "QNLib/Recorder/Playback/RecordingReaders.h"
#include "QNLib/Util/QNTime.h"
#include "tests/api/PlaybackFakes.h"
#include "tests/api/RecordingConnection.h"

namespace QNTest::Playback {

// A connection whose queue figures and send permission the test sets.
class QueueConnection : public RecordingConnection {
public:
    bool canSend() override { return sendAllowed; }
    size_t sendQueueBytes() const override { return queuedBytes; }
    // The sample time of every part sent, in order (to the millisecond the parts carry).
    std::vector<double> parts() const {
        std::vector<double> out;
        for (const std::string& chunk : chunks) {
            if (chunk.rfind("\r\n--myboundary", 0) != 0 || chunk.find("text/plain") != std::string::npos)
                continue;
            std::string time;
            if (const size_t at = chunk.find("QNTI"); at != std::string::npos) {
                for (size_t i = at + 4;
                     i < chunk.size() && std::string("0123456789-:.TZ").find(chunk[i]) != std::string::npos;
                     ++i)
                    time += chunk[i];
            } else if (const size_t at = chunk.find("-Sample: "); at != std::string::npos) {
                const size_t from = at + 9 + 11;  // "NN NNNNNNN "
                time = chunk.substr(from, chunk.find(' ', from) - from);
            }
            double t = 0;
            EXPECT_EQ(QNLib::Util::parse3339(time, t), 0) << "part without a time";
            out.push_back(t);
        }
        return out;
    }

    // The kind of every part: "header" (the H.264 head), "jpeg", "h264" or "audio".
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const std::string& chunk : chunks) {
            if (chunk.rfind("\r\n--myboundary", 0) != 0) continue;
            if (chunk.find("text/plain") != std::string::npos)
                out.push_back("header");
            else if (chunk.find("image/jpeg") != std::string::npos)
                out.push_back("jpeg");
            else if (chunk.find("X-H264-Sample") != std::string::npos)
                out.push_back("h264");
            else
                out.push_back("audio");
        }
        return out;
    }
    // The payload of part i of kind (a JPEG picture as it was sent, an H.264 unit).
    std::string payload(const std::string& kind, size_t i) const {
        size_t n = 0;
        for (const std::string& chunk : chunks) {
            const bool match =
                chunk.rfind("\r\n--myboundary", 0) == 0 &&
                chunk.find(kind == "jpeg" ? "image/jpeg" : "X-H264-Sample") != std::string::npos;
            if (!match || n++ != i) continue;
            std::string body = chunk.substr(chunk.find("\r\n\r\n") + 4);
            if (kind == "jpeg") return body;
            size_t at = 0;
            for (int blank = 0; blank < 6; ++blank) at = body.find(' ', at) + 1;  // the counted prefix
            return body.substr(at);
        }
        return "";
    }

    bool sendAllowed = true;
    size_t queuedBytes = 0;
};

// One part: the clock when it went out and its sample time.
struct Sent {
    double clock = 0;
    double sampleTime = 0;
};

// The recordings every reader opened from now on reads: JPEG pictures at base + the times in
// reading order; with changeAt, H.264 units whose parameter sets change from that index on.
class ScriptedRecordings {
public:
    static constexpr double kBase = 800000000.0;

    void script(std::vector<double> times, int changeAt = -1) {
        times_ = std::move(times);
        changeAt_ = changeAt;
    }
    QNLib::HttpServer::Streamers::PullStreamSettings settings() {
        QNLib::HttpServer::Streamers::PullStreamSettings s;
        s.openReader = [this](int, uint64_t, bool forward,
                              std::shared_ptr<QNLib::Recorder::Storage::PullFileReader>& reader) {
            ++opened_;
            forward_ = forward;
            if (times_.empty()) return QNLib::Recorder::Storage::PullFileReader::kNoRecording;
            std::vector<QNLib::AutoVideoSample> samples;
            const QNLib::MediaTypePtr first = h264Type(0x1E), second = h264Type(0x1F);
            for (size_t i = 0; i < times_.size(); ++i) {
                QNLib::AutoVideoSample sample;
                if (changeAt_ < 0) {
                    sample = QNLib::VideoSample::create(QNLib::stJPEG, 640, 480,
                                                        {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9});
                } else {
                    sample = QNLib::VideoSample::create(QNLib::stH264, 640, 480, {0x41, 0x9a, 0x02, 0x00},
                                                        static_cast<int>(i) < changeAt_ ? first : second);
                }
                sample->setTime(kBase + times_[i]);
                samples.push_back(sample);
            }
            reader = std::make_shared<ScriptedReader>(std::move(samples),
                                                      changeAt_ < 0 ? QNLib::MediaTypePtr() : first, reads_);
            return 0;
        };
        return s;
    }
    int opened() const { return opened_; }
    bool lastForward() const { return forward_; }
    size_t reads() const { return reads_; }

private:
    std::vector<double> times_;
    int changeAt_ = -1;
    int opened_ = 0;
    bool forward_ = true;
    size_t reads_ = 0;
};

}  // namespace QNTest::Playback
