// The packet router of one ICE channel in the viewer: hands each received HTTP-over-ICE packet to
// the loader of its request id, drives the loaders' timers from the channel's tick, sends their
// packets through the channel, and lets go of loaders that are done (no delegate, request
// confirmed). It holds the channel and the loaders' channel link weakly. On the main loop only.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "QNLib/Network/ICE/QNIceClock.h"

class QNIMainLoop;
class QNObjCICEClientChannel;
class QNObjCIceUrlLoader;

class QNIceHttpChannel : public std::enable_shared_from_this<QNIceHttpChannel> {
public:
    // channel must not be null.
    static std::shared_ptr<QNIceHttpChannel> initWithIceChannel(
        const std::shared_ptr<QNObjCICEClientChannel>& channel);
    // Each loader is sent cancel.
    ~QNIceHttpChannel();
    QNIceHttpChannel(const QNIceHttpChannel&) = delete;
    QNIceHttpChannel& operator=(const QNIceHttpChannel&) = delete;

    // Called by a loader's initialiser.
    void addLoader(const std::shared_ptr<QNObjCIceUrlLoader>& loader);
    // False when the packet is not valid; else true, whether a loader took it or not.
    bool handlePacket(std::span<const uint8_t> packet);
    void onTimer(uint64_t now);
    // The channel's sendHttpPacket; -1 when the channel is gone.
    int sendPacket(std::span<const uint8_t> packet);

    // The channel's loop and clock, for its loaders.
    std::shared_ptr<QNIMainLoop> loop() const { return loop_; }
    const QNLib::Network::ICE::IceClock& clock() const { return clock_; }
    const std::vector<std::shared_ptr<QNObjCIceUrlLoader>>& loaders() const { return loaders_; }

    // A channel over a sender of the test's own (no ICE channel): packets go to send.
    static std::shared_ptr<QNIceHttpChannel> initWithSender(std::function<int(std::span<const uint8_t>)> send,
                                                            std::shared_ptr<QNIMainLoop> loop,
                                                            QNLib::Network::ICE::IceClock clock);

private:
    QNIceHttpChannel() = default;

    std::weak_ptr<QNObjCICEClientChannel> iceChannel_;
    std::function<int(std::span<const uint8_t>)> send_;
    std::shared_ptr<QNIMainLoop> loop_;
    QNLib::Network::ICE::IceClock clock_;
    std::vector<std::shared_ptr<QNObjCIceUrlLoader>> loaders_;
};
