// Datagrams from anyone into the recorder's HTTP-over-ICE server: one HttpManager with a sender
// that records what it sends and a handler that answers. The input is a sequence of records: a
// flags byte (bits 0-3: timer steps of 0.1 s before the datagram; bits 4-5: how the handler
// answers the next requests: nothing, a small reply, a reply of 150,000 bytes, a reply in chunks
// left open), a little-endian u16 length and the datagram. Every datagram sent must be a valid
// packet of its limits, the connections stay within the channel's cap, and nothing is delivered
// as a request that the parser did not complete.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/Common/IServerDelegate.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/Network/ICE/QNICEHttpPacket.h"
#include "QNLib/Network/ICE/QNIceHttpServerManager.h"

namespace {

namespace ice = QNLib::Network::ICE;

class Sender : public ice::IIceChannelSender {
public:
    int send(std::span<const uint8_t> packet) override {
        if (!ice::isValid(packet)) __builtin_trap();
        const uint8_t type = packet[1];
        if (type == ice::kResponsePart && packet.size() > ice::MAX_SIZE) __builtin_trap();
        if (type == ice::kOnePacketResponse && packet.size() >= ice::kOnePacketLimit) __builtin_trap();
        if (type == ice::kConfirmationPacket && (packet.size() < 18 || packet.size() % 2 != 0))
            __builtin_trap();
        return 0;
    }
};

class Handler : public QNLib::HttpServer::IServerDelegate {
public:
    void onRequest(QNLib::HttpServer::Request& request,
                   const std::shared_ptr<QNLib::HttpServer::IConnection>& connection) override {
        if (request.protocol != "ICE " || request.remoteAddress != "192.0.2.9") __builtin_trap();
        const std::string small = "{\"success\": \"true\"}";
        const std::string large(150000, 'x');
        switch (mode) {
            case 1:
                connection->sendAndClose(200, {{"Content-Length", std::to_string(small.size())}},
                                         {boost::asio::buffer(small)});
                break;
            case 2:
                connection->sendAndClose(200, {}, {boost::asio::buffer(large)});
                break;
            case 3:
                connection->sendHeaders(200, {});
                connection->sendBodyChunk({boost::asio::buffer(small)});
                open.push_back(connection);
                break;
            default:
                break;
        }
    }
    int mode = 0;
    std::vector<std::shared_ptr<QNLib::HttpServer::IConnection>> open;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto ticks = std::make_shared<uint64_t>(133'000'000'000'000'000ULL);
    ice::IceHttpSettings settings;
    settings.maxConnections = 8;
    settings.packetPause = std::chrono::microseconds(0);
    auto sender = std::make_shared<Sender>();
    Handler handler;
    auto manager = std::make_shared<ice::HttpManager>(
        sender, &handler, [ticks] { return QNLib::Util::Time(*ticks); }, settings);
    size_t pos = 0;
    while (pos + 3 <= size) {
        const uint8_t flags = data[pos];
        const size_t length = static_cast<size_t>(data[pos + 1]) | static_cast<size_t>(data[pos + 2]) << 8;
        pos += 3;
        const size_t take = std::min(length, size - pos);
        for (int i = 0; i < (flags & 15); ++i) {
            *ticks += 1'000'000;
            manager->onTimer(*ticks);
        }
        handler.mode = (flags >> 4) & 3;
        manager->handlePacket(std::span(data + pos, take), "192.0.2.9");
        pos += take;
        if (manager->connections().size() > settings.maxConnections) __builtin_trap();
        for (const auto& open : handler.open)
            open->sendBodyChunk({boost::asio::buffer(data, std::min<size_t>(size, 100))});
    }
    for (int i = 0; i < 40; ++i) {
        *ticks += 1'000'000;
        manager->onTimer(*ticks);
    }
    for (const auto& open : handler.open) open->close();
    return 0;
}
