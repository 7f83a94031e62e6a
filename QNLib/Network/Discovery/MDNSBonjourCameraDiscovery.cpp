// The recorder's DNS-SD registration through the dns_sd library, its replies read on the shared
// I/O event loop, and the service name.
#include "QNLib/Network/Discovery/MDNSBonjourCameraDiscovery.h"

#include <arpa/inet.h>
#include <dns_sd.h>

#include <cassert>
#include <cstdlib>
#include <mutex>

#include "QNLib/Util/Log.h"
#include "QNLib/Util/SlowCallLogger.h"
#include "QNLibOS/Linux/SystemIdentity.h"

namespace QNLib {
namespace {

namespace asio = boost::asio;

// The length of the longest start of the UTF-8 text that has at most limit bytes and ends
// between two characters.
size_t utf8Prefix(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

// The TXT record: each string after its length byte.
std::string txtRecord() {
    const std::string path = MDNSBonjourCameraDiscovery::kTxtPath;
    return std::string(1, static_cast<char>(path.size())) + path;
}

}  // namespace

std::string bonjourServiceName(const std::string& computerName, const std::string& recorderId) {
    std::string id = recorderId;
    std::erase(id, '-');
    const std::string head = "Qunell - ";
    const std::string tail = " (" + id + ")";
    std::string computer = computerName.empty() ? std::string("local") : computerName;
    const size_t fixed = head.size() + tail.size();
    if (fixed < kMaxBonjourNameBytes) computer.resize(utf8Prefix(computer, kMaxBonjourNameBytes - fixed));
    return head + computer + tail;
}

std::string bonjourServiceName(const std::string& recorderId) {
    return bonjourServiceName(getComputerName(), recorderId);
}

std::shared_ptr<MDNSBonjourCameraDiscovery> MDNSBonjourCameraDiscovery::create(
    std::shared_ptr<asio::io_context> ioService, const std::string& serviceName, uint16_t port) {
    std::shared_ptr<MDNSBonjourCameraDiscovery> method(new MDNSBonjourCameraDiscovery(std::move(ioService)));
    if (!serviceName.empty()) method->registerService(serviceName, port);
    return method;
}

MDNSBonjourCameraDiscovery::MDNSBonjourCameraDiscovery(std::shared_ptr<asio::io_context> ioService)
    : ioService_(std::move(ioService)) {
    assert(ioService_ && "ioService");
}

MDNSBonjourCameraDiscovery::~MDNSBonjourCameraDiscovery() {
    if (socket_) {
        boost::system::error_code ec;
        socket_->cancel(ec);
        socket_->release();
    }
    if (ref_) DNSServiceRefDeallocate(ref_);
}

void MDNSBonjourCameraDiscovery::registerService(const std::string& serviceName, uint16_t port) {
    // The library warns on standard error at every call unless told that its use is meant.
    static std::once_flag quiet;
    std::call_once(quiet, [] { setenv("AVAHI_COMPAT_NOWARN", "1", 0); });
    const std::string txt = txtRecord();
    DNSServiceErrorType result;
    {
        SlowCallLogger slow(__FILE__, __LINE__, "DNSServiceRegister");
        result = DNSServiceRegister(&ref_, 0, kDNSServiceInterfaceIndexAny, serviceName.c_str(), kServiceType,
                                    nullptr, nullptr, htons(port), static_cast<uint16_t>(txt.size()),
                                    txt.data(), &MDNSBonjourCameraDiscovery::onReply, this);
    }
    if (result != kDNSServiceErr_NoError) {
        ref_ = nullptr;
        // Avahi's DNS-SD library answers "unknown" when it cannot reach its daemon: the usual case
        // on a machine without avahi-daemon, which deserves one line that says what it means.
        const bool noDaemon = result == kDNSServiceErr_Unknown;
        logWarning(__FILE__, __LINE__,
                   noDaemon
                       ? "Bonjour advertisement is off: no Avahi daemon (avahi-daemon) answers, so viewers "
                         "on the local network do not find this recorder by name"
                       : "Bonjour advertisement is off: the Avahi daemon refused the registration",
                   "DNSServiceErrorType " + std::to_string(result));
        return;
    }
    logInfo(__FILE__, __LINE__, "bonjour registration requested", serviceName);
    socket_ = std::make_unique<asio::posix::stream_descriptor>(*ioService_, DNSServiceRefSockFD(ref_));
    waitForDaemon();
}

void MDNSBonjourCameraDiscovery::waitForDaemon() {
    // Held weakly, as the UDP method's receive is: the pending wait must not keep the method alive.
    std::weak_ptr<MDNSBonjourCameraDiscovery> weak = weak_from_this();
    socket_->async_wait(asio::posix::stream_descriptor::wait_read,
                        [weak](const boost::system::error_code& ec) {
                            if (auto self = weak.lock(); self && ec != asio::error::operation_aborted)
                                self->onReadable(ec);
                        });
}

void MDNSBonjourCameraDiscovery::onReadable(const boost::system::error_code& ec) {
    if (ec) {
        logErrorSystem(__FILE__, __LINE__, "bonjour reply wait failed", ec);
        return;
    }
    // Hands the daemon's news to onReply.
    const DNSServiceErrorType result = DNSServiceProcessResult(ref_);
    if (result != kDNSServiceErr_NoError) {
        // The library lost its link to the daemon; the announcement ends with it.
        logErrorCode(__FILE__, __LINE__, "DNSServiceErrorType", result);
        return;
    }
    waitForDaemon();
}

void MDNSBonjourCameraDiscovery::onReply(DNSServiceRef, uint32_t, int32_t errorCode, const char* name,
                                         const char*, const char*, void* context) {
    auto* self = static_cast<MDNSBonjourCameraDiscovery*>(context);
    if (errorCode != kDNSServiceErr_NoError) {
        logErrorCode(__FILE__, __LINE__, "DNSServiceErrorType", errorCode);
        return;
    }
    self->establishedName_ = name ? name : "";
    logInfo(__FILE__, __LINE__, "bonjour service established", self->establishedName_);
}

std::string MDNSBonjourCameraDiscovery::getName() const {
    return "MDNSBonjour";
}

int MDNSBonjourCameraDiscovery::search() {
    return 0;
}

int MDNSBonjourCameraDiscovery::getDevices(std::vector<DiscoveredCamera>& out) {
    out.clear();
    return 0;
}

}  // namespace QNLib
