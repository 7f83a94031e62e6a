// Helpers of the STUN and ICE tests: a hand-set clock, crafted STUN messages, child processes whose
// output goes to a file, coturn as the STUN server, and one binding transaction over a real socket.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "QNLib/Network/STUN/QNStunBindingRequest.h"
#include "QNLib/Util/QNTime.h"
#include "tests/support/TestSupport.h"

namespace QNCloudTest {

using Bytes = std::vector<uint8_t>;

inline constexpr uint64_t kStartTicks = 133'000'000'000'000'000ULL;  // some day in 2022
inline constexpr uint64_t kMillisecond = 10'000;                     // 100-ns ticks

// A clock that moves only when told; copies of clock() all read the same time.
class FakeClock {
public:
    FakeClock() : ticks_(std::make_shared<uint64_t>(kStartTicks)) {}
    std::function<QNLib::Util::Time()> clock() const {
        return [ticks = ticks_] { return QNLib::Util::Time(*ticks); };
    }
    void advanceMs(uint64_t ms) { *ticks_ += ms * kMillisecond; }
    uint64_t elapsedMs() const { return (*ticks_ - kStartTicks) / kMillisecond; }

private:
    std::shared_ptr<uint64_t> ticks_;
};

// A STUN message written attribute by attribute, for inputs our own writers never make.
class RawMessage {
public:
    RawMessage(uint16_t type, const Bytes& transactionId = Bytes(12, 0x5a));
    // Appends type, length (as declared; the value may be shorter or longer) and value, padded.
    RawMessage& attribute(uint16_t type, const Bytes& value);
    RawMessage& attribute(uint16_t type, const std::string& value);
    RawMessage& declared(uint16_t type, uint16_t declaredLength, const Bytes& value);
    RawMessage& integrity(const std::string& key);
    RawMessage& fingerprint();
    // Recomputes the value of the FINGERPRINT whose attribute begins at offset over the bytes
    // before it, with the header as it is now (for a FINGERPRINT that is not last).
    RawMessage& refreshFingerprint(size_t offset);
    // An IPv4 address attribute value (family 1), XORed when asked.
    static Bytes address(const std::string& ip, uint16_t port, bool xored);
    const Bytes& bytes() const { return bytes_; }

private:
    void fixLength(size_t extra = 0);
    Bytes bytes_;
};

inline std::span<const uint8_t> view(const Bytes& bytes) {
    return {bytes.data(), bytes.size()};
}
Bytes transactionId(const QNLib::Network::STUN::StunMessage& message);
Bytes cloudData(const std::string& name);

// A child process with standard output and error in one file, ended (SIGTERM, then SIGKILL) on
// destruction.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::filesystem::path& output);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }
    // False once the child has ended (it is then reaped).
    bool running() const;
    std::string output() const;
    // Waits until the output holds needle; false at the deadline or when the child has ended.
    bool waitForOutput(const std::string& needle, std::chrono::milliseconds timeout) const;

private:
    std::filesystem::path output_;
    pid_t pid_ = -1;
    mutable bool exited_ = false;
};

// A UDP port on 127.0.0.1 that was free a moment ago.
uint16_t freeUdpPort();

// Sends the transaction's requests from socket as they fall due (real time) and offers every
// datagram that arrives to it, until it completes or the deadline passes; true when it completed.
// Received datagrams are appended to received when given.
bool runTransaction(boost::asio::ip::udp::socket& socket, QNLib::Network::STUN::BindingRequest& request,
                    std::chrono::milliseconds timeout, std::vector<Bytes>* received = nullptr);

// coturn's turnserver in STUN-only mode on 127.0.0.1 and a free port, ready once it answered.
class Coturn {
public:
    // Empty when the package's program is there; else why the tests skip.
    static std::string missingReason();
    Coturn();
    bool ready() const { return ready_; }
    uint16_t port() const { return port_; }
    boost::asio::ip::udp::endpoint endpoint() const;
    std::string log() const { return child_ ? child_->output() : std::string(); }

private:
    QNTest::TempDir dir_;
    uint16_t port_ = 0;
    std::unique_ptr<Child> child_;
    bool ready_ = false;
};

}  // namespace QNCloudTest
