// The RTSP client taking a camera stream for a given time and dropping the samples: the program
// that bench/rtsp_ingest.sh times under hyperfine beside ffmpeg doing the same job.
//   rtsp_ingest URL udp|tcp SECONDS
// Exit status 0 when samples arrived, 1 when none did, 2 for bad arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/RTP/QNRtspSocket.h"
#include "tests/rtsp/RtspTestOwner.h"

namespace {

// The recorder's stream sends its keep-alive on a 5-second timer.
constexpr std::chrono::seconds kKeepAlivePeriod{5};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL udp|tcp SECONDS\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const std::string transport = argv[2];
    const int seconds = std::atoi(argv[3]);
    if ((transport != "udp" && transport != "tcp") || seconds <= 0) {
        std::fprintf(stderr, "usage: %s URL udp|tcp SECONDS\n", argv[0]);
        return 2;
    }

    auto io = std::make_shared<boost::asio::io_context>();
    auto work = boost::asio::make_work_guard(*io);
    QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(io);

    auto owner = std::make_shared<QNTest::RtspTestOwner>(*io);
    owner->keepSamples = false;
    const int type = transport == "udp" ? QNLib::Network::RtspParser::kTransportUdp
                                        : QNLib::Network::RtspParser::kTransportTcp;
    if (owner->start(url, type, QNLib::Credentials()) != 0) return 1;

    boost::asio::steady_timer keepAlive(*io);
    std::function<void()> tick = [&] {
        keepAlive.expires_after(kKeepAlivePeriod);
        keepAlive.async_wait([&](const boost::system::error_code& ec) {
            if (ec) return;
            owner->sendKeepAlive();
            tick();
        });
    };
    tick();
    io->run_for(std::chrono::seconds(seconds));

    keepAlive.cancel();
    owner->close();
    std::fprintf(stderr, "%zu samples, %zu bytes in %d s\n", owner->sampleCount, owner->sampleBytes, seconds);
    return owner->sampleCount > 0 ? 0 : 1;
}
