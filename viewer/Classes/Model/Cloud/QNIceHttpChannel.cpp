/*
 * Passes HTTP-over-ICE packets between loaders and whatever sends them. Loaders join through
 * addLoader and are kept alive by the list until a timer pass finds them closed. A received packet
 * is offered to them in turn, and an outgoing one goes to the send function if set, else to the
 * ICE channel.
 */
#include "viewer/Classes/Model/Cloud/QNIceHttpChannel.h"

#include <cassert>

#include "QNLib/Network/ICE/QNICEHttpPacket.h"
#include "viewer/Classes/Model/Cloud/QNObjCICEClientChannel.h"
#include "viewer/Classes/Model/Cloud/QNObjCIceUrlLoader.h"

std::shared_ptr<QNIceHttpChannel> QNIceHttpChannel::initWithIceChannel(
    const std::shared_ptr<QNObjCICEClientChannel>& channel) {
    assert(channel && "zero channel");
    std::shared_ptr<QNIceHttpChannel> http(new QNIceHttpChannel());
    // Kept as a weak pointer because the ICE channel owns this object; a shared one would keep
    // both alive for good.
    http->iceChannel_ = channel;
    http->loop_ = channel->loop();
    http->clock_ = channel->clock();
    return http;
}

std::shared_ptr<QNIceHttpChannel> QNIceHttpChannel::initWithSender(
    std::function<int(std::span<const uint8_t>)> send, std::shared_ptr<QNIMainLoop> loop,
    QNLib::Network::ICE::IceClock clock) {
    std::shared_ptr<QNIceHttpChannel> http(new QNIceHttpChannel());
    http->send_ = std::move(send);
    http->loop_ = std::move(loop);
    http->clock_ = std::move(clock);
    return http;
}

QNIceHttpChannel::~QNIceHttpChannel() {
    // Emptied first, so that a callback from cancel cannot alter the list being walked.
    const auto loaders = std::move(loaders_);
    for (const auto& loader : loaders) loader->cancel();
}

void QNIceHttpChannel::addLoader(const std::shared_ptr<QNObjCIceUrlLoader>& loader) {
    loaders_.push_back(loader);
}

bool QNIceHttpChannel::handlePacket(std::span<const uint8_t> packet) {
    if (!QNLib::Network::ICE::isValid(packet)) return false;
    const auto loaders = loaders_;  // a loader's callback may add or drop loaders
    for (const auto& loader : loaders)
        if (loader->handlePacket(packet)) break;
    return true;
}

void QNIceHttpChannel::onTimer(uint64_t now) {
    std::vector<std::shared_ptr<QNObjCIceUrlLoader>> open;
    const auto loaders = std::move(loaders_);
    loaders_.clear();
    for (const auto& loader : loaders) {
        // A closed loader is dropped here; one that closes during its own onTimer stays until the
        // next pass.
        if (!loader->isOpen()) continue;
        open.push_back(loader);
        loader->onTimer(now);
    }
    // Loaders made during the pass (by a callback) stay too.
    open.insert(open.end(), loaders_.begin(), loaders_.end());
    loaders_ = std::move(open);
}

int QNIceHttpChannel::sendPacket(std::span<const uint8_t> packet) {
    if (send_) return send_(packet);
    const auto channel = iceChannel_.lock();
    return channel ? channel->sendHttpPacket(packet) : -1;
}
