// The JPEG-file camera stream: reading and checking the file, pacing.
#include "QNLib/Network/InputStreams/JpegFileInputStream.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNFile.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::Network::InputStreams {

// Delivers a picture file as a sample again and again, on top of a base class that handles
// retries. One openConnection call is a whole round: check the file, read it, deliver the picture,
// then arm readTimer_, whose handler starts the next round. A fault leaves through
// connectionFailed instead and arms no timer here.
std::shared_ptr<JpegFileInputStream> JpegFileInputStream::create(const InitStreamParams& params) {
    return std::make_shared<JpegFileInputStream>(params);
}

JpegFileInputStream::JpegFileInputStream(const InitStreamParams& params)
    : RetryingInputStream(params), readTimer_(*io_) {
    // A file has no live id.
    params_.hasLiveIdRequest = false;
}

JpegFileInputStream::~JpegFileInputStream() = default;

std::string JpegFileInputStream::path() const {
    std::string path = Container::expandTemplate(params_.camera.get(), params_.request.url);
    constexpr std::string_view kScheme = "file://";
    if (path.compare(0, kScheme.size(), kScheme) == 0) path.erase(0, kScheme.size());
    return path;
}

void JpegFileInputStream::openConnection() {
    const std::string file = path();
    std::error_code ec;
    // The error_code form reports through ec instead of throwing. Links are followed, so a link to
    // a regular file passes.
    const auto status = std::filesystem::status(file, ec);
    const char* fault = nullptr;
    uintmax_t size = 0;
    if (file.empty()) {
        fault = "JPEG file stream without a path";
    } else if (ec || !std::filesystem::exists(status)) {
        fault = "JPEG file missing";
    } else if (!std::filesystem::is_regular_file(status)) {
        fault = "JPEG file is not a regular file";
    } else if ((size = std::filesystem::file_size(file, ec)), ec) {
        fault = "JPEG file size unreadable";
    } else if (size > kMaxFileBytes) {
        fault = "JPEG file larger than 16 MiB";
    } else if (size == 0) {
        fault = "JPEG file empty";
    }
    AutoVideoSample sample;
    if (!fault) {
        std::vector<uint8_t> bytes;
        if (readFile(file, bytes, 0, static_cast<int64_t>(size)) != 0) {  // no more than was checked
            fault = "JPEG file unreadable";
        } else if (!(sample = createJpegSampleFromBuffer(bytes.data(), bytes.size()))) {
            fault = "no complete JPEG picture in file";
        }
    }
    if (fault) {
        logAttemptFailure(__FILE__, __LINE__, fault, file);
        connectionFailed();
        return;
    }
    sample->setTime(Util::Time::now().toReftime());
    // Taken before deliver, because the delegate may stop or restart the stream inside the call; a
    // number read afterwards could belong to the newer run.
    const uint64_t generation = this->generation();
    if (!deliver(sample) || !isCurrent(generation)) return;
    // Counted from the end of delivery, so a round lasts one second plus the time spent reading
    // and delivering.
    readTimer_.expires_after(kReadInterval);
    // The weak pointer keeps a pending wait from holding the stream alive.
    readTimer_.async_wait([weak = weak_from_this(), generation](const boost::system::error_code& ec) {
        if (ec) return;
        const auto s = std::static_pointer_cast<JpegFileInputStream>(weak.lock());
        // A handler already queued when the timer is cancelled still arrives without an error; the
        // generation check stops it.
        if (s && s->isCurrent(generation)) s->openConnection();
    });
}

void JpegFileInputStream::closeConnection() {
    readTimer_.cancel();
}

}  // namespace QNLib::Network::InputStreams
