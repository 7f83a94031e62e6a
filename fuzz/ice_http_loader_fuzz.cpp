// Response packets from anyone into one of the viewer's stream loaders (a QNObjCIceUrlLoaderStreamer,
// with the stream readers behind it). The input is a sequence of records: a flags byte (bits 0-3:
// timer steps of 0.1 s before the packet; bit 4: the packet carries another request id), the
// type byte, a little-endian u16 sequence number and u16 length, and the payload. The delegate
// hears of one ending at most (a completion or a failure), nothing after a failure, and every
// confirmation the loader sends is a valid one of its own request id.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "QNLib/Network/ICE/QNICEHttpPacket.h"
#include "viewer/Classes/Model/Cloud/QNIceHttpChannel.h"
#include "viewer/Classes/Model/Cloud/QNObjCIceUrlLoader.h"

namespace {

namespace ice = QNLib::Network::ICE;

class Delegate : public QNUrlLoaderCallback, public QNUrlLoaderStreamCallback {
public:
    void urlLoaderComplete(QNIObjCUrlLoader&) override {
        if (failed || completed) __builtin_trap();
        ++completed;
    }
    void urlLoaderDidFailWithError(QNIObjCUrlLoader&, const QNError& error) override {
        if (failed || error.code != 1 || error.reason().empty()) __builtin_trap();
        ++failed;
    }
    void urlLoaderDidReceiveData(QNIObjCUrlLoader&) override {
        if (failed) __builtin_trap();
    }
    void urlLoaderGotSample(QNIObjCUrlLoader&, const QNLib::AutoVideoSample& sample) override {
        if (failed || !sample) __builtin_trap();
    }
    int completed = 0;
    int failed = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto ticks = std::make_shared<uint64_t>(133'000'000'000'000'000ULL);
    uint64_t requestId = 0;
    auto http = QNIceHttpChannel::initWithSender(
        [&requestId](std::span<const uint8_t> packet) {
            if (!ice::isValid(packet)) __builtin_trap();
            if (requestId != 0 && packet[1] == ice::kConfirmationPacket &&
                (ice::getRequestId(packet) != requestId || packet.size() < 18))
                __builtin_trap();
            return 0;
        },
        nullptr, [ticks] { return QNLib::Util::Time(*ticks); });
    auto delegate = std::make_shared<Delegate>();
    auto loader = QNObjCIceUrlLoaderStreamer::initWithCallback(delegate, delegate, 1, nullptr, http);
    loader->setStringRequest("http://recorder/qnnvr/video/live/video/1");
    loader->connect();
    requestId = loader->requestId();
    size_t pos = 0;
    while (pos + 6 <= size) {
        const uint8_t flags = data[pos];
        const uint8_t type = data[pos + 1];
        const uint16_t sequence = static_cast<uint16_t>(data[pos + 2] | data[pos + 3] << 8);
        const size_t length = static_cast<size_t>(data[pos + 4]) | static_cast<size_t>(data[pos + 5]) << 8;
        pos += 6;
        const size_t take = std::min(length, size - pos);
        for (int i = 0; i < (flags & 15); ++i) {
            *ticks += 1'000'000;
            http->onTimer(*ticks);
        }
        std::vector<uint8_t> packet(ice::kPacketHeaderSize);
        ice::PacketHeader{1, type, sequence, ice::kPacketMagic, (flags & 16) ? requestId + 1 : requestId}
            .write(packet.data());
        packet.insert(packet.end(), data + pos, data + pos + take);
        pos += take;
        http->handlePacket(packet);
        if (loader->totalData().size() > QNLib::Network::InputStreams::kMaxPartBytes + 65536)
            __builtin_trap();
    }
    loader->clearDelegate();
    return 0;
}
