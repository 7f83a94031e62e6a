// The loop driver of the network tests.
#include "tests/support/LoopDriver.h"

#include <algorithm>

#include <boost/asio/ip/tcp.hpp>

namespace QNTest {

using namespace std::chrono_literals;

testing::AssertionResult runUntil(boost::asio::io_context& io, const std::function<bool()>& done,
                                  std::chrono::milliseconds timeout, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return testing::AssertionFailure() << "no " << what << " within " << timeout.count() << " ms";
        if (io.stopped()) io.restart();
        // Short steps: some conditions change without a handler (a child process ends).
        io.run_one_for(std::min<std::chrono::steady_clock::duration>(deadline - now, 20ms));
    }
    return testing::AssertionSuccess();
}

void runFor(boost::asio::io_context& io, std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        if (io.stopped()) io.restart();
        io.run_one_until(end);
    }
}

int closedPort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();  // released with the acceptor: nothing listens there
}

}  // namespace QNTest
