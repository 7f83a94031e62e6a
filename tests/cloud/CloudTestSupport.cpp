/*
 * Builds STUN messages byte by byte, runs programs as child processes and carries binding
 * transactions over UDP, also against a real turnserver. The message builder appends attributes in
 * call order and corrects the header's length each time; integrity and then fingerprint go last,
 * as each covers the bytes before it. Coturn ties the rest together: it starts a Child on a port
 * from freeUdpPort() and is ready once runTransaction() brings back a successful answer.
 */
#include "tests/cloud/CloudTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <fstream>
#include <iterator>
#include <thread>

#include "QNLib/Util/ByteOrder.h"

namespace QNCloudTest {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

// The header is 20 bytes: type, length (0 until an attribute is added), magic cookie and
// transaction id. The id must have at least 12 bytes, as 12 are copied unchecked.
RawMessage::RawMessage(uint16_t type, const Bytes& transactionId) : bytes_(20, 0) {
    QNLib::Util::writeBe16(bytes_.data(), type);
    QNLib::Util::writeBe32(bytes_.data() + 4, 0x2112A442);
    std::copy(transactionId.begin(), transactionId.begin() + 12, bytes_.begin() + 8);
}

// The length field leaves out the 20-byte header. The extra bytes are those of an attribute still
// to be appended, which a checksum has to see counted already.
void RawMessage::fixLength(size_t extra) {
    QNLib::Util::writeBe16(bytes_.data() + 2, static_cast<uint16_t>(bytes_.size() - 20 + extra));
}

// The declared length is written as given, even if it differs from the value's size, so malformed
// attributes can be made. Zeros pad the message to a multiple of 4: a 5-byte value takes 4 + 5 + 3
// = 12 bytes, and the header's length counts the padding.
RawMessage& RawMessage::declared(uint16_t type, uint16_t declaredLength, const Bytes& value) {
    const size_t at = bytes_.size();
    bytes_.resize(at + 4);
    QNLib::Util::writeBe16(bytes_.data() + at, type);
    QNLib::Util::writeBe16(bytes_.data() + at + 2, declaredLength);
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    while (bytes_.size() % 4) bytes_.push_back(0);
    fixLength();
    return *this;
}

RawMessage& RawMessage::attribute(uint16_t type, const Bytes& value) {
    return declared(type, static_cast<uint16_t>(value.size()), value);
}

RawMessage& RawMessage::attribute(uint16_t type, const std::string& value) {
    return attribute(type, Bytes(value.begin(), value.end()));
}

RawMessage& RawMessage::integrity(const std::string& key) {
    // 24 is the 4-byte attribute header plus the 20-byte HMAC. After 12 bytes of attributes the
    // length reads 36 while hashing, the same value it has once the HMAC is appended.
    fixLength(24);
    std::array<uint8_t, 20> mac{};
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), bytes_.data(), bytes_.size(), mac.data(),
         &length);
    return attribute(0x0008, Bytes(mac.begin(), mac.end()));
}

RawMessage& RawMessage::fingerprint() {
    // 8 is the attribute header plus the 4-byte CRC, counted before the CRC is taken for the same
    // reason as in integrity().
    fixLength(8);
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, bytes_.data(), static_cast<uInt>(bytes_.size())));
    Bytes value(4);
    QNLib::Util::writeBe32(value.data(), crc ^ 0x5354554E);
    return attribute(0x8028, value);
}

// For a message changed after fingerprint(): offset is where the fingerprint attribute begins, so
// the CRC covers the bytes before it and is written 4 bytes further on.
RawMessage& RawMessage::refreshFingerprint(size_t offset) {
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, bytes_.data(), static_cast<uInt>(offset)));
    QNLib::Util::writeBe32(bytes_.data() + offset + 4, crc ^ 0x5354554E);
    return *this;
}

Bytes RawMessage::address(const std::string& ip, uint16_t port, bool xored) {
    Bytes value(8, 0);
    value[1] = 0x01;
    uint32_t a = asio::ip::make_address_v4(ip).to_uint();
    if (xored) {
        port ^= 0x2112;
        a ^= 0x2112A442;
    }
    QNLib::Util::writeBe16(value.data() + 2, port);
    QNLib::Util::writeBe32(value.data() + 4, a);
    return value;
}

Bytes transactionId(const QNLib::Network::STUN::StunMessage& message) {
    const auto& bytes = message.bytes();
    return bytes.size() >= 20 ? Bytes(bytes.begin() + 8, bytes.begin() + 20) : Bytes();
}

Bytes cloudData(const std::string& name) {
    return QNTest::readBytes(QNTest::dataFile("cloud", name));
}

Child::Child(const std::vector<std::string>& args, const std::filesystem::path& output) : output_(output) {
    // Everything the child needs is made before the fork (the test may have threads).
    std::vector<std::string> store(args);
    // The pointers lead into the strings of store, which must not change until execv() has run.
    // The first argument is the program's full path, as execv() does not search PATH.
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string path = output.string();
    pid_ = fork();
    if (pid_ == 0) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        // Reached only if execv() fails; _exit() ends the copy without running the test program's
        // exit handlers or flushing its buffers.
        _exit(127);
    }
}

bool Child::running() const {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    // This also reaps an ended child. Its pid may then be reused, so exited_ keeps later calls
    // from asking about it or signalling it.
    if (waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
    return !exited_;
}

Child::~Child() {
    if (pid_ <= 0 || !running()) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
}

std::string Child::output() const {
    std::ifstream in(output_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Child::waitForOutput(const std::string& needle, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (output().find(needle) != std::string::npos) return true;
        // The child may have written the text and ended after the first look, so the file is read
        // once more.
        if (!running()) return output().find(needle) != std::string::npos;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

uint16_t freeUdpPort() {
    asio::io_context io;
    udp::socket socket(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return socket.local_endpoint().port();
}

bool runTransaction(udp::socket& socket, QNLib::Network::STUN::BindingRequest& request,
                    std::chrono::milliseconds timeout, std::vector<Bytes>* received) {
    // The request decides when a message is due (0 means send this one); the 20 ms poll brings the
    // loop back to ask again. Send errors are left to the repeats and the deadline. True means
    // completed, not succeeded, so callers check isSucceeded() too.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<uint8_t, 65536> buffer{};
    while (!request.isCompleted() && std::chrono::steady_clock::now() < deadline) {
        QNLib::Network::STUN::StunMessage message;
        if (request.getNextMessage(message) == 0) {
            boost::system::error_code ec;
            socket.send_to(asio::buffer(message.bytes()), request.getRemoteEndpoint(), 0, ec);
        }
        pollfd p{socket.native_handle(), POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        udp::endpoint from;
        boost::system::error_code ec;
        const size_t n = socket.receive_from(asio::buffer(buffer), from, 0, ec);
        if (ec) continue;
        if (received) received->emplace_back(buffer.begin(), buffer.begin() + n);
        request.handleResponse(std::span(buffer.data(), n));
    }
    return request.isCompleted();
}

std::string Coturn::missingReason() {
    if (access("/usr/bin/turnserver", X_OK) != 0) return "coturn's /usr/bin/turnserver is not installed";
    return {};
}

Coturn::Coturn() {
    if (!missingReason().empty()) return;
    // A free port may be taken between the probe and the server's bind: try a few.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
        port_ = freeUdpPort();
        // Stops the server of the last attempt first; the assignment alone would start the new one
        // while the old still ran.
        child_.reset();
        child_ = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/turnserver", "-n", "--stun-only", "--no-cli",
                                     "--log-file=stdout", "--listening-ip=127.0.0.1",
                                     "--listening-port=" + std::to_string(port_), "--no-tcp", "--no-tls",
                                     "--no-dtls", "--relay-threads=1",
                                     "--pidfile=" + (dir_.path() / "turnserver.pid").string(),
                                     "--db=" + (dir_.path() / "turndb").string()},
            dir_.path() / ("turnserver-" + std::to_string(attempt) + ".log"));
        asio::io_context io;
        udp::socket socket(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        // Ready once it answers a binding; each try is a fresh transaction of 4 attempts.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!ready_ && std::chrono::steady_clock::now() < deadline) {
            QNLib::Network::STUN::BindingRequest probe(4, endpoint(), false);
            ready_ = runTransaction(socket, probe, 2s) && probe.isSucceeded();
            if (!ready_ && !child_->running()) break;  // it ended: the port was taken
        }
    }
}

udp::endpoint Coturn::endpoint() const {
    return udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_);
}

}  // namespace QNCloudTest
