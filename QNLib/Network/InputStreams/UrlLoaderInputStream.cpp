// The multipart HTTP camera stream: reading the reply as it arrives and ending it by its status.
#include "QNLib/Network/InputStreams/UrlLoaderInputStream.h"

#include <cctype>
#include <cstring>
#include <string>

#include "QNLib/Container/QNString.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Network::InputStreams {

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string contentTypeOf(const Client::IUrlLoaderPtr& loader) {
    for (const auto& [name, value] : loader->getResponseHeaders())
        if (lower(name) == "content-type") return lower(value);
    return std::string();
}

// Whether the bytes hold anything but line breaks and blanks.
bool holdsData(const Util::CircularBuffer& data, size_t from) {
    for (size_t i = from; i < data.size(); ++i) {
        const uint8_t c = data.data()[i];
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<UrlLoaderInputStream> UrlLoaderInputStream::create(const InitStreamParams& params) {
    return std::make_shared<UrlLoaderInputStream>(params);
}

UrlLoaderInputStream::UrlLoaderInputStream(const InitStreamParams& params) : RetryingInputStream(params) {}

UrlLoaderInputStream::~UrlLoaderInputStream() {
    if (loader_) loader_->cancel();
}

void UrlLoaderInputStream::openConnection() {
    reader_.reset();
    settled_ = false;
    status_ = -1;
    skip_ = 0;
    loader_ = load(params_.request, LoaderRole::Media);
    if (!loader_) connectionFailed();
}

void UrlLoaderInputStream::closeConnection() {
    if (loader_) loader_->cancel();
    loader_.reset();
    reader_.reset();
}

bool UrlLoaderInputStream::settle(const Client::IUrlLoaderPtr& loader) {
    if (settled_) return true;
    Util::CircularBuffer& data = loader->getResponseData();
    const std::string boundary = loader->getBoundary();
    const std::string type = contentTypeOf(loader);
    size_t headerLength = 0;
    // A multipart reply hands over its body alone, unless it came chunked: then its header block
    // is still in front, as it is for every other reply.
    if (data.size() >= 7 && std::memcmp(data.data(), "HTTP/1.", 7) == 0) {
        ReplyHead head;
        if (readReplyHead(data.data(), data.size(), head)) {
            status_ = head.status;
            headerLength = head.headerLength;
        } else {
            const char* begin = reinterpret_cast<const char*>(data.data());
            const char* body = nullptr;
            if (!String::findHeaderEnd(begin, data.size(), &body)) return false;  // not all in yet
            status_ = -1;  // a status line that does not read
            headerLength = static_cast<size_t>(body - begin);
        }
    } else if (!boundary.empty() || type.rfind("multipart/", 0) == 0) {
        status_ = 200;  // the loader took the header block away; only a 200 streams parts
    } else {
        status_ = -1;  // a raw reply, or none at all
    }
    settled_ = true;
    if (String::isAuthError(status_)) {
        refused(loader, status_);
        return false;
    }
    if (!boundary.empty()) {
        data.consume(headerLength);
        reader_ = std::make_shared<MultipartReader>(MultipartReader::Framing::Parts, boundary);
    } else if (status_ == 200 && type.rfind("audio/", 0) == 0) {
        data.consume(headerLength);
        reader_ = std::make_shared<MultipartReader>(MultipartReader::Framing::RawAudio, "");
    } else if (status_ == 200) {
        // The header block stays in front for the whole-reply notice until a picture is taken.
        skip_ = headerLength;
        reader_ = std::make_shared<MultipartReader>(MultipartReader::Framing::JpegScan, "");
    }
    return true;
}

bool UrlLoaderInputStream::readReply(const Client::IUrlLoaderPtr& loader) {
    if (!settle(loader)) return false;
    if (!reader_) return true;
    const uint64_t generation = this->generation();
    Util::CircularBuffer& data = loader->getResponseData();
    if (data.size() <= skip_) return true;
    size_t consumed = 0;
    // The delegate may stop the stream inside a delivery, which drops reader_: keep it for the call.
    const std::shared_ptr<MultipartReader> reader = reader_;
    const int rc = reader->read(data.data() + skip_, data.size() - skip_, consumed,
                                [this](const AutoVideoSample& sample) { return deliver(sample); });
    if (!isCurrent(generation)) return false;  // the delegate went on: this reply is not ours now
    // What was read is taken out at once: the loader stops at 16 MiB.
    if (consumed > 0) {
        data.consume(skip_ + consumed);
        skip_ = 0;
    }
    if (rc != 0) {
        loader->cancel();
        loader_.reset();
        connectionFailed();
        return false;
    }
    return true;
}

void UrlLoaderInputStream::refused(const Client::IUrlLoaderPtr& loader, int status) {
    loader->cancel();
    loader_.reset();
    reader_.reset();
    const uint64_t generation = this->generation();
    // The refusal first, then the reply-wanted query: a one-shot request ends here.
    reportAccessDenied(status);
    if (!isCurrent(generation)) return;
    const bool oneShot = wantsReply(loader);
    if (!isCurrent(generation)) return;
    if (oneShot) {
        finishOneShot();
    } else {
        scheduleAttempt(timing_.afterDenied);
    }
}

void UrlLoaderInputStream::onLoaderData(const Client::IUrlLoaderPtr& loader) {
    if (loader != loader_) return;
    readReply(loader);
}

void UrlLoaderInputStream::onLoaderComplete(const Client::IUrlLoaderPtr& loader) {
    // What the last read brought in is parsed before the end is reported.
    if (loader != loader_) return;
    const uint64_t generation = this->generation();
    const bool read = readReply(loader);
    if (!isCurrent(generation) || (!read && settled_)) return;  // refused or broken: dealt with
    loader_.reset();
    if (!settled_) {
        // No complete header block: the peer closed without a readable reply.
        settled_ = true;
        status_ = -1;
    }
    Util::CircularBuffer& data = loader->getResponseData();
    if (reader_ && reader_->framing() == MultipartReader::Framing::Parts && holdsData(data, 0))
        logErrorString(__FILE__, __LINE__, "stream ended inside a part", loader->getUrl().c_str());
    const bool oneShot = wantsReply(loader);
    if (!isCurrent(generation)) return;
    if (!oneShot) {
        logAttemptFailure(__FILE__, __LINE__, "camera stream ended", loader->getUrl());
        connectionFailed();
        return;
    }
    if (status_ == 200) {
        replyArrived(loader);
        finishOneShot();
    } else {
        oneShotFailed();
    }
}

void UrlLoaderInputStream::onLoaderFailed(const Client::IUrlLoaderPtr& loader,
                                          const boost::system::error_code& error) {
    if (loader != loader_ && loader_) return;
    loader_.reset();
    reader_.reset();
    connectionFailed();
}

}  // namespace QNLib::Network::InputStreams
