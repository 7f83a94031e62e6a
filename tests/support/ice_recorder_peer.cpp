// The recorder's end of the HTTP-over-ICE tests: the recorder service on a data folder of its own
// (its HTTP and HTTPS servers, cameras from the configuration or --demo-camera), and one ICE
// channel whose requests go to the service's API object. The test carries the candidate texts.
//   ice_recorder_peer --data-folder DIR --stun ADDRESS:PORT [--demo-camera URL] [--token-object NAME]
//                     [--max-connections N]
// Standard output: "READY <https port> <http port>" once the servers listen, "TOKEN <token>",
// "SDP <base64 of the candidate text>" once the STUN binding ended, "STATE <n>" on every change of
// the channel's state, "BEST <address:port>" when it chose its endpoint. Standard input: "SDP
// <base64 of the viewer's text>" gives the channel the viewer's text; "QUIT" (or the end of input)
// ends the program, as SIGTERM does.
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "QNLib/Container/QNString.h"
#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"
#include "QNLib/HttpServer/Api/HttpRecorderApi.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/ICE/QNICEChannel.h"
#include "QNLib/Service/NVRService.h"
#include "QNLib/Util/ServiceThread.h"
#include "QNLibOS/Linux/Service/QNRecServiceThread.h"

namespace {

namespace ice = QNLib::Network::ICE;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class Delegate : public ice::ICEChannelDelegate {
public:
    void onStunComplete(const std::shared_ptr<ice::ICEChannel>&, const ice::SdpInfo& info) override {
        say("SDP " + QNLib::String::base64Encode(ice::generateSdp(info)));
    }
};

bool readEndpoint(const std::string& text, ice::Endpoint& out) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address_v4(text.substr(0, colon), ec);
    if (ec) return false;
    out = {address, static_cast<uint16_t>(std::stoi(text.substr(colon + 1)))};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder, stun, camera, tokenObject;
    ice::ICEChannelOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--data-folder")
            folder = argv[i + 1];
        else if (option == "--stun")
            stun = argv[i + 1];
        else if (option == "--demo-camera")
            camera = argv[i + 1];
        else if (option == "--token-object")
            tokenObject = argv[i + 1];
        else if (option == "--max-connections")
            options.http.maxConnections = std::stoul(argv[i + 1]);
    }
    ice::Endpoint stunEndpoint;
    if (folder.empty() || !readEndpoint(stun, stunEndpoint)) {
        std::fprintf(stderr, "usage: ice_recorder_peer --data-folder DIR --stun ADDRESS:PORT [...]\n");
        return 2;
    }
    QNLib::registerDeviceTypes();
    const QNLib::ServiceThreadScope scope;
    auto loop = std::make_shared<boost::asio::io_context>();
    QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(loop);
    QNLib::NVRServiceParams params = QNLib::QNRecServiceThread::makeParams(folder, {});
    params.demoCameraUrl = camera;
    if (!tokenObject.empty()) params.localAccessObjectName = tokenObject;
    std::unique_ptr<QNLib::NVRService> service;
    try {
        service = std::make_unique<QNLib::NVRService>(loop, params);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "ice_recorder_peer: %s\n", ex.what());
        return 4;
    }
    auto delegate = std::make_shared<Delegate>();
    auto channel = ice::ICEChannel::createInstance(loop, service->api().get(), delegate, options);
    if (!channel || channel->localEndpoint().port() == 0) return 5;
    channel->requestStunServerReflexiveAddress(stunEndpoint);
    // The servers may still be binding (a port taken is tried again later): their ports once
    // they listen.
    service->whenServing([&] {
        say("READY " + std::to_string(service->httpsPort()) + " " + std::to_string(service->httpPort()));
        say("TOKEN " + service->getLocalAccessToken());
    });

    // The channel's state, watched from the loop.
    int state = -1;
    std::function<void()> watch;
    auto watcher = std::make_shared<boost::asio::steady_timer>(*loop);
    watch = [&] {
        if (channel->state() != state) {
            state = channel->state();
            say("STATE " + std::to_string(state));
            if (state == ice::ICEChannel::kConnected)
                say("BEST " + channel->bestEndpoint().address().to_string() + ":" +
                    std::to_string(channel->bestEndpoint().port()));
        }
        watcher->expires_after(std::chrono::milliseconds(50));
        watcher->async_wait([&](const boost::system::error_code& error) {
            if (!error) watch();
        });
    };
    boost::asio::post(*loop, watch);

    std::atomic<bool> quit = false;
    std::thread input([&] {
        for (std::string line; std::getline(std::cin, line);) {
            if (line.rfind("SDP ", 0) == 0) {
                const std::vector<uint8_t> text = QNLib::String::base64Decode(line.substr(4));
                boost::asio::post(*loop, [&, sdp = std::string(text.begin(), text.end())] {
                    say("REMOTE " + std::to_string(channel->setRemoteSdp(sdp)));
                });
            } else if (line == "QUIT") {
                break;
            }
        }
        quit = true;
        boost::asio::post(*loop, [&] { service->stop(); });
    });
    service->run();
    watcher->cancel();
    channel->close();
    if (!quit) {
        // Ended by a signal: the input thread still waits in its read.
        std::fflush(stdout);
        _exit(0);
    }
    input.join();
    channel.reset();
    service.reset();
    return 0;
}
