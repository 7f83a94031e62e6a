// The UDP search-protocol discovery method: the search datagram, the reply reader and the
// listening cycle on the shared I/O event loop.
#include "QNLib/Network/Discovery/FoscamUdp10000CameraDiscovery.h"

#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <cassert>
#include <cstring>
#include <exception>

#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/Utf8.h"

namespace QNLib {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr const char* kManufacturer = "Foscam";

// Offsets in a search reply.
constexpr size_t kIdOffset = 23;
constexpr size_t kIdSize = 12;
constexpr size_t kNameOffset = 36;
constexpr size_t kNameSize = 20;
constexpr size_t kPortOffset = 75;  // low byte, then high byte

// A fixed-width text field: cut at its first NUL (the padding cameras leave), trimmed of white
// space at both ends, then made fit to store and show: anyone may send a reply.
std::string textField(std::span<const uint8_t> datagram, size_t offset, size_t size) {
    const auto* begin = reinterpret_cast<const char*>(datagram.data() + offset);
    std::string text(begin, strnlen(begin, size));
    const char* space = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return Util::toPrintableUtf8(text.substr(first, text.find_last_not_of(space) - first + 1));
}

std::string addressUrl(const asio::ip::address& sender) {
    return "http://" + sender.to_string();
}

}  // namespace

std::shared_ptr<FoscamUdp10000CameraDiscovery> FoscamUdp10000CameraDiscovery::create(
    std::shared_ptr<asio::io_context> ioService, const udp::endpoint& target, uint16_t listenPort,
    Clock clock, size_t maxCameras) {
    return std::shared_ptr<FoscamUdp10000CameraDiscovery>(new FoscamUdp10000CameraDiscovery(
        std::move(ioService), target, listenPort, std::move(clock), maxCameras));
}

FoscamUdp10000CameraDiscovery::FoscamUdp10000CameraDiscovery(std::shared_ptr<asio::io_context> ioService,
                                                             const udp::endpoint& target, uint16_t listenPort,
                                                             Clock clock, size_t maxCameras)
    : maxCameras_(std::max<size_t>(maxCameras, 1)),
      ioService_(std::move(ioService)),
      target_(target),
      listenPort_(listenPort),
      clock_(clock ? std::move(clock) : Clock(&nowFiletime)),
      buffer_(kReceiveBufferSize) {
    assert(ioService_ && "ioService");
}

FoscamUdp10000CameraDiscovery::~FoscamUdp10000CameraDiscovery() {
    // Cancels a pending receive before the buffer it writes into goes away.
    if (socket_) {
        boost::system::error_code ec;
        socket_->close(ec);
    }
}

udp::endpoint FoscamUdp10000CameraDiscovery::defaultTarget() {
    return udp::endpoint(asio::ip::address_v4::broadcast(), kPort);
}

const std::array<uint8_t, FoscamUdp10000CameraDiscovery::kSearchSize>&
FoscamUdp10000CameraDiscovery::searchDatagram() {
    static const std::array<uint8_t, kSearchSize> datagram = {
        'M', 'O', '_', 'I', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 1};
    return datagram;
}

std::string FoscamUdp10000CameraDiscovery::getName() const {
    return "FoscamUdp10000";
}

int FoscamUdp10000CameraDiscovery::search() {
    const uint64_t now = clock_();
    // A record whose time lies ahead of the clock (the clock was set back) is kept.
    size_t kept = 0;
    for (size_t i = 0; i < found_.size(); ++i) {
        const uint64_t time = found_[i].timeFound;
        if (now >= time && now - time >= kKeepTicks) continue;
        if (kept != i) {
            found_[kept] = std::move(found_[i]);
            senders_[kept] = std::move(senders_[i]);
        }
        ++kept;
    }
    found_.resize(kept);
    senders_.resize(kept);
    rebuildIndex();
    dropLogged_ = false;
    if (!socket_) startListening();
    return 0;
}

void FoscamUdp10000CameraDiscovery::rebuildIndex() {
    bySender_.clear();
    for (size_t i = 0; i < senders_.size(); ++i) bySender_[senders_[i]] = i;
}

void FoscamUdp10000CameraDiscovery::addCamera(DiscoveredCamera camera, const std::string& sender) {
    if (found_.size() < maxCameras_) {
        bySender_[sender] = found_.size();
        found_.push_back(std::move(camera));
        senders_.push_back(sender);
        return;
    }
    // Full: the camera that answered longest ago makes room.
    size_t oldest = 0;
    for (size_t i = 1; i < found_.size(); ++i)
        if (found_[i].timeFound < found_[oldest].timeFound) oldest = i;
    if (!dropLogged_) {
        logErrorCode(__FILE__, __LINE__, "discovered camera list full, dropping the oldest, cameras",
                     static_cast<int>(found_.size()));
        dropLogged_ = true;
    }
    bySender_.erase(senders_[oldest]);
    found_[oldest] = std::move(camera);
    senders_[oldest] = sender;
    bySender_[sender] = oldest;
}

int FoscamUdp10000CameraDiscovery::getDevices(std::vector<DiscoveredCamera>& out) {
    if (&out != &found_) out = found_;
    if (socket_) {
        boost::system::error_code ec;
        socket_->close(ec);  // the pending receive ends with operation_aborted
        socket_.reset();
    }
    return 0;
}

uint16_t FoscamUdp10000CameraDiscovery::listeningPort() const {
    if (!socket_) return 0;
    boost::system::error_code ec;
    const auto local = socket_->local_endpoint(ec);
    return ec ? 0 : local.port();
}

std::optional<DiscoveredCamera> FoscamUdp10000CameraDiscovery::parseReply(std::span<const uint8_t> datagram,
                                                                          const asio::ip::address& sender,
                                                                          uint64_t now) {
    if (datagram.size() < kMinReplySize || std::memcmp(datagram.data(), "MO_I", 4) != 0) return std::nullopt;
    const std::string id = textField(datagram, kIdOffset, kIdSize);
    const std::string name = textField(datagram, kNameOffset, kNameSize);
    const unsigned port = datagram[kPortOffset] | (static_cast<unsigned>(datagram[kPortOffset + 1]) << 8);
    DiscoveredCamera camera;
    camera.name = std::string(kManufacturer) + " " + name;
    if (!id.empty()) camera.name += " (" + id + ")";
    camera.manufacturer = kManufacturer;
    std::string url = addressUrl(sender);
    if (port != 0 && port != 80) url += ":" + std::to_string(port);
    camera.addresses.push_back(std::move(url));
    camera.timeFound = now;
    return camera;
}

void FoscamUdp10000CameraDiscovery::startListening() {
    try {
        auto socket = std::make_shared<udp::socket>(*ioService_);
        socket->open(udp::v4());
        socket->set_option(asio::socket_base::reuse_address(true));
        socket->set_option(asio::socket_base::broadcast(true));
        socket->bind(udp::endpoint(asio::ip::address_v4::any(), listenPort_));
        socket_ = std::move(socket);
        doReceive();
        boost::system::error_code ec;
        const auto& datagram = searchDatagram();
        socket_->send_to(asio::buffer(datagram), target_, 0, ec);
        if (ec) logErrorSystem(__FILE__, __LINE__, "could not send search datagram", ec);
    } catch (const std::exception& ex) {
        logException(__FILE__, __LINE__, ex, "");
        if (socket_) {
            boost::system::error_code ec;
            socket_->close(ec);
        }
        socket_.reset();
    }
}

void FoscamUdp10000CameraDiscovery::doReceive() {
    // The pending receive holds the method weakly: the manager may drop it while it listens, and
    // a strong hold would keep it, and through it the loop, alive from the loop's own queue. The
    // destructor closes the socket, so the receive is cancelled before the buffer goes. The
    // socket it was armed on is compared, since a later search may have made a new one.
    socket_->async_receive_from(
        asio::buffer(buffer_), sender_,
        [weak = weak_from_this(), socket = socket_](const boost::system::error_code& ec, size_t size) {
            auto self = weak.lock();
            if (ec || !self || self->socket_ != socket) return;
            self->onReceive(ec, size);
        });
}

void FoscamUdp10000CameraDiscovery::onReceive(const boost::system::error_code&, size_t size) {
    try {
        const uint64_t now = clock_();
        const std::string sender = sender_.address().to_string();
        if (const auto listed = bySender_.find(sender); listed != bySender_.end()) {
            found_[listed->second].timeFound = now;
        } else if (auto camera =
                       parseReply(std::span<const uint8_t>(buffer_.data(), size), sender_.address(), now)) {
            addCamera(std::move(*camera), sender);
        }
        doReceive();
    } catch (const std::exception& ex) {
        // Listening ends here; the socket stays open until getDevices closes it.
        logException(__FILE__, __LINE__, ex, "");
    }
}

}  // namespace QNLib
