// A small STUN program for the tests, over the recorder's own STUN code:
//   cloud_stun_peer respond   answers every Binding Request on 127.0.0.1 (a free port, printed as
//                             "READY <port>") with a success response built by
//                             initWithBindingRequest, without a password, and prints
//                             "ANSWERED <address>:<port>" for each; runs until killed.
//   cloud_stun_peer ids N     prints the transaction ids of N fresh Binding Requests in hex.
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "QNLib/Network/STUN/QNStunMessage.h"

namespace {

using boost::asio::ip::udp;
using QNLib::Network::STUN::StunMessage;

int respond() {
    boost::asio::io_context io;
    udp::socket socket(io, udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
    std::printf("READY %u\n", static_cast<unsigned>(socket.local_endpoint().port()));
    std::fflush(stdout);
    std::array<uint8_t, 65536> buffer{};
    for (;;) {
        udp::endpoint source;
        boost::system::error_code ec;
        const size_t n = socket.receive_from(boost::asio::buffer(buffer), source, 0, ec);
        if (ec) continue;
        StunMessage request;
        StunMessage response;
        if (request.initWithBindingRequest(std::span(buffer.data(), n), source, &response) != 0) continue;
        socket.send_to(boost::asio::buffer(response.bytes()), source, 0, ec);
        std::printf("ANSWERED %s:%u\n", source.address().to_string().c_str(),
                    static_cast<unsigned>(source.port()));
        std::fflush(stdout);
    }
}

int printIds(int count) {
    for (int i = 0; i < count; ++i) {
        StunMessage message;
        if (message.initBindingRequest("", false) != 0) return 1;
        for (size_t b = 8; b < 20; ++b) std::printf("%02x", message.bytes()[b]);
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "respond") == 0) return respond();
    if (argc >= 3 && std::strcmp(argv[1], "ids") == 0) return printIds(std::atoi(argv[2]));
    std::fprintf(stderr, "usage: cloud_stun_peer respond | ids N\n");
    return 2;
}
