// The viewer's end of the HTTP-over-ICE tests: the viewer's ICE client channel and its loaders on
// an asio main loop. The test carries the candidate texts and gives the requests.
//   ice_viewer_peer --stun ADDRESS:PORT
// Standard input, one command a line:
//   SDP <base64 of the recorder's text>   makes and starts the channel; "SDP <base64>" of the
//                                         viewer's text is printed once its STUN binding ended
//   PUNCH                                 the checks begin; "CONNECTED <address:port>" follows when
//                                         the recorder nominated the path
//   GET <name> <url> <user:password|->    one exchange; prints "RESULT <name> status=<n>
//                                         length=<n> sha256=<hex> error=<reason|->"
//   POST <name> <url> <user:password|-> <base64 body>   the same with a body
//   STREAM <name> <url> <user:password> <seconds> <file>   a media stream for that long; its H.264
//                                         units from the first key frame on go to file with start
//                                         codes (the stream's parameter sets first); prints RESULT
//                                         with samples=<n>
//   QUIT
// Requests may run side by side; each result comes when it is done.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QNLib/Container/QNString.h"
#include "QNLib/Network/ICE/QNServerSDPParser.h"
#include "tests/support/Sha256.h"
#include "viewer/Classes/Model/Cloud/QNIceHttpChannel.h"
#include "viewer/Classes/Model/Cloud/QNObjCICEClientChannel.h"
#include "viewer/Classes/Model/Cloud/QNObjCIceUrlLoader.h"
#include "viewer/Classes/ObjC/QNAsioMainLoop.h"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class Peer : public QNObjCICEClientChannelDelegate {
public:
    void onStunComplete(QNObjCICEClientChannel&, const std::string& sdp) override {
        say("SDP " + QNLib::String::base64Encode(sdp));
    }
    void onHolePunchingComplete(QNObjCICEClientChannel& channel, const std::string&) override {
        say("CONNECTED " + channel.bestEndpoint().address().to_string() + ":" +
            std::to_string(channel.bestEndpoint().port()));
    }
};

// One request's delegate: prints its result once.
class Exchange : public QNUrlLoaderCallback, public QNUrlLoaderStreamCallback {
public:
    explicit Exchange(std::string name) : name_(std::move(name)) {}
    void urlLoaderComplete(QNIObjCUrlLoader& loader) override { report(loader, "-"); }
    void urlLoaderDidFailWithError(QNIObjCUrlLoader& loader, const QNError& error) override {
        report(loader, error.reason());
    }
    void urlLoaderGotSample(QNIObjCUrlLoader& loader, const QNLib::AutoVideoSample& sample) override {
        if (!dump_.is_open() || !sample || sample->sampleType() != QNLib::stH264) return;
        // A live stream starts where the recorder's feed was when the request came, often between
        // key frames; a decoder starts at the first key frame, and so does the dump.
        if (!wroteParameters_ && !sample->isKeyFrame()) return;
        const auto* streamer = dynamic_cast<const QNObjCIceUrlLoaderStreamer*>(&loader);
        if (!wroteParameters_ && streamer && streamer->mediatype() && streamer->mediatype()->getH264()) {
            writeUnit(streamer->mediatype()->getH264()->sprop1.data(),
                      streamer->mediatype()->getH264()->sprop1.size());
            writeUnit(streamer->mediatype()->getH264()->sprop2.data(),
                      streamer->mediatype()->getH264()->sprop2.size());
            wroteParameters_ = true;
        }
        // A unit without a picture (a delimiter) waits for the picture it goes with: a stream cut
        // at its end leaves no access unit without one.
        const auto* bytes = sample->getData();
        const size_t length = static_cast<size_t>(sample->getSize());
        pending_.emplace_back(bytes, bytes + length);
        ++samples_;
        if (!hasPicture(bytes, length)) return;
        for (const auto& unit : pending_) writeUnit(unit.data(), unit.size());
        pending_.clear();
    }
    void openDump(const std::string& path) { dump_.open(path, std::ios::binary | std::ios::trunc); }
    // The stream's time is up: its result, as it stands.
    void finish(QNIObjCUrlLoader& loader) { report(loader, "-"); }
    bool reported() const { return reported_; }

private:
    // Whether the units hold a slice (NAL unit types 1 to 5), with or without start codes.
    static bool hasPicture(const uint8_t* bytes, size_t length) {
        auto isSlice = [](uint8_t header) { return (header & 0x1f) >= 1 && (header & 0x1f) <= 5; };
        bool sawStart = false;
        for (size_t i = 0; i + 3 < length; ++i) {
            if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
                sawStart = true;
                if (isSlice(bytes[i + 3])) return true;
            }
        }
        return !sawStart && length > 0 && isSlice(bytes[0]);
    }
    void writeUnit(const uint8_t* bytes, size_t length) {
        static const char kStart[] = {0, 0, 0, 1};
        const bool hasStart = length >= 4 && bytes[0] == 0 && bytes[1] == 0 &&
                              (bytes[2] == 1 || (bytes[2] == 0 && bytes[3] == 1));
        if (!hasStart) dump_.write(kStart, 4);
        dump_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    }
    void report(QNIObjCUrlLoader& loader, const std::string& error) {
        if (reported_) return;
        reported_ = true;
        dump_.close();
        say("RESULT " + name_ + " status=" + std::to_string(loader.responseStatusCode()) +
            " length=" + std::to_string(loader.totalData().size()) +
            " sha256=" + QNTest::sha256Hex(loader.totalData().data(), loader.totalData().size()) +
            " error=" + error + (samples_ >= 0 ? " samples=" + std::to_string(samples_) : ""));
        loader.clearDelegate();
    }
    std::string name_;
    std::ofstream dump_;
    bool wroteParameters_ = false;
    std::vector<std::vector<uint8_t>> pending_;
    int samples_ = 0;
    bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::string stun;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--stun") stun = argv[i + 1];
    const size_t colon = stun.rfind(':');
    if (colon == std::string::npos) {
        std::fprintf(stderr, "usage: ice_viewer_peer --stun ADDRESS:PORT\n");
        return 2;
    }
    auto context = std::make_shared<boost::asio::io_context>();
    auto loop = std::make_shared<QNAsioMainLoop>(context);
    auto peer = std::make_shared<Peer>();
    std::shared_ptr<QNObjCICEClientChannel> channel;
    std::vector<std::shared_ptr<QNIObjCUrlLoader>> loaders;
    auto work = boost::asio::make_work_guard(*context);

    auto command = [&](const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "SDP") {
            std::string text;
            in >> text;
            const std::vector<uint8_t> sdp = QNLib::String::base64Decode(text);
            channel = QNObjCICEClientChannel::createChannelWithRecorderId(
                loop, 1, 0, std::string(sdp.begin(), sdp.end()), stun.substr(0, colon),
                std::stoi(stun.substr(colon + 1)), peer);
            say(channel && channel->start() == 0 ? "STARTED" : "FAILED");
        } else if (verb == "PUNCH" && channel) {
            say("PUNCHING " + std::to_string(channel->beginPunchingHole()));
        } else if ((verb == "GET" || verb == "POST" || verb == "STREAM") && channel) {
            std::string name, url, credentials, file, body;
            int seconds = 0;
            in >> name >> url >> credentials;
            if (verb == "STREAM") in >> seconds >> file;
            if (verb == "POST") in >> body;
            if (!channel->httpChannel()) {
                say("RESULT " + name + " status=-1 length=0 sha256=- error=no-path");
                return;
            }
            auto exchange = std::make_shared<Exchange>(name);
            const size_t split = credentials.find(':');
            const QNLib::Credentials creds(credentials == "-" ? "" : credentials.substr(0, split),
                                           split == std::string::npos ? "" : credentials.substr(split + 1));
            std::shared_ptr<QNObjCIceUrlLoader> loader;
            if (verb == "STREAM") {
                exchange->openDump(file);
                loader = QNObjCIceUrlLoaderStreamer::initWithCallback(exchange, exchange, 1, &creds,
                                                                      channel->httpChannel());
            } else {
                loader = QNObjCIceUrlLoader::initWithCallback(exchange, 1, &creds, channel->httpChannel());
            }
            loader->setStringRequest(url);
            if (verb == "POST") {
                const std::vector<uint8_t> text = QNLib::String::base64Decode(body);
                loader->setBodyString(std::string(text.begin(), text.end()));
            }
            if (credentials != "-") loader->setHeaders({{"Authorization", "Basic {10101}"}});
            loader->connect();
            loaders.push_back(loader);
            if (verb == "STREAM") {
                std::weak_ptr<QNObjCIceUrlLoader> weak = loader;
                loop->performAfterDelay(exchange.get(), "end", std::chrono::seconds(seconds),
                                        [weak, exchange] {
                                            if (const auto open = weak.lock()) exchange->finish(*open);
                                        });
            }
        } else if (verb == "QUIT") {
            for (const auto& loader : loaders) loader->clearDelegate();
            if (channel) channel->stop();
            work.reset();
            context->stop();
        }
    };
    std::thread input([&] {
        for (std::string line; std::getline(std::cin, line);) {
            boost::asio::post(*context, [&, line] { command(line); });
            if (line == "QUIT") return;
        }
        boost::asio::post(*context, [&] { command("QUIT"); });
    });
    context->run();
    input.join();
    loaders.clear();
    channel.reset();
    return 0;
}
