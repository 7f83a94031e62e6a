// The UDP search-reply reader on any datagram; the first byte picks the sender's form.
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <span>

#include "QNLib/Network/Discovery/FoscamUdp10000CameraDiscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace ip = boost::asio::ip;
    ip::address sender = ip::make_address("192.168.1.64");
    if (size > 0 && (data[0] & 1)) {
        ip::address_v6::bytes_type bytes{0xfe, 0x80};
        bytes[15] = data[0];
        sender = ip::address_v6(bytes, data[0] >> 4);
    }
    const auto camera = QNLib::FoscamUdp10000CameraDiscovery::parseReply(std::span(data, size), sender, 1);
    if (camera && (camera->addresses.size() != 1 || camera->name.rfind("Foscam ", 0) != 0)) __builtin_trap();
    return 0;
}
