// A STUN datagram from anyone. Bit 0 of the first byte picks the reader (0: a Binding Request, to
// be answered; 1: a response to a transaction of ours), bit 1 whether a password is given (RFC
// 5769's, so that its vectors verify); the rest is the datagram. An accepted request's answer must
// read back with our own reader, and a transaction takes only answers to its own messages.
#include <boost/asio/ip/address_v4.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "QNLib/Network/STUN/QNStunBindingRequest.h"

using namespace QNLib::Network::STUN;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::span<const uint8_t> datagram(data + 1, size - 1);
    const std::string password = (mode & 2) ? "VOkJxbRl1RmTxUk/WvJxBt" : "";
    const Endpoint source(boost::asio::ip::make_address_v4("192.0.2.1"), 32853);

    if ((mode & 1) == 0) {
        StunMessage request;
        StunMessage response;
        const int rc = request.initWithBindingRequest(datagram, source, &response, password);
        if (request.getUsername().size() > kMaxUsernameBytes) __builtin_trap();
        if (rc != 0) return 0;
        if (!isBindingRequest(datagram)) __builtin_trap();
        StunMessage back;
        Endpoint mapped;
        const auto& bytes = response.bytes();
        if (back.parseBindingResponse(std::span(bytes.data(), bytes.size()), &mapped, password) != 0)
            __builtin_trap();
        if (mapped != source || !back.isSameTransaction(request)) __builtin_trap();
        return 0;
    }

    StunMessage message;
    Endpoint mapped;
    if (message.parseBindingResponse(datagram, &mapped, password) == 0 &&
        (mapped.port() == 0 || !mapped.address().is_v4())) {
        __builtin_trap();
    }
    BindingRequest request(4, source, false);
    request.setUsernames(password.empty() ? "" : "remote", "local", password);
    StunMessage sent;
    if (request.getNextMessage(sent) != 0) return 0;
    StunMessage header;
    if (request.handleResponse(datagram) &&
        (header.parseBindingResponse(datagram) != 0 || !header.isSameTransaction(sent))) {
        __builtin_trap();
    }
    return 0;
}
