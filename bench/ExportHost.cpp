// The host of bench/export.sh: records SECONDS of an H.264 elementary stream (Annex B, its
// pictures repeated with advancing times, 25 a second) as the recorder's segments of camera 1 in
// FOLDER, then serves the recorded-image and export resources over HTTP on a free port. Prints
// "RECORDED <first time>" and "READY <port>", and runs until SIGTERM or SIGINT. SECONDS 0 records
// nothing and serves what FOLDER holds.
//   export_host FOLDER IN.h264 SECONDS
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "QNLib/DB/Sqlite/DBLocation.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/HttpServer/CRUD/RecImageCRUD.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/CRUD/VideoExportCRUD.h"
#include "QNLib/HttpServer/Common/IServerDelegate.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Common/Server.h"
#include "QNLib/HttpServer/DirectHttp/ConnectionFactory.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/OutputStreams/QuickTimeFileOutputStream.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/FileSystem.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/ServiceThread.h"
#include "bench/H264Samples.h"

namespace {

using namespace QNLib;

class OneLocation : public Network::OutputStreams::IRecordingLocations {
public:
    explicit OneLocation(std::string folder) : folder_(std::move(folder)) {
        DB::DBLocation::insertPath(folder_, key_);
        DB::DBLocation::setLocationEnabled(key_, true);
    }
    int nextLocation(int& pathKey, std::string& folder) override {
        pathKey = key_;
        folder = folder_;
        return 0;
    }
    int makeRecordingFolder(int, int channel, uint64_t startTicks, std::string& folder) override {
        folder = Storage::recordingFolder(folder_, channel, startTicks);
        return Util::FileSystem::createDirectories(folder) ? -21 : 0;
    }
    void cleanupNow(int) override {}

private:
    std::string folder_;
    int key_ = 0;
};

// Routes the two resources to their handlers; everything else is 404.
class Routes : public HttpServer::IServerDelegate {
public:
    explicit Routes(const std::shared_ptr<boost::asio::io_context>& io)
        : image_(HttpServer::CRUD::RecImageCRUD::create(io)),
          export_(HttpServer::CRUD::VideoExportCRUD::create(io)) {}
    void onRequest(HttpServer::Request& request,
                   const std::shared_ptr<HttpServer::IConnection>& connection) override {
        auto responder = std::make_shared<HttpServer::Responder>(connection);
        const std::string path = request.url.substr(0, request.url.find('?'));
        for (auto [prefix, crud] :
             {std::pair<std::string, HttpServer::ICRUD*>{"/qnnvr/video/export/", export_.get()},
              {"/qnnvr/video/rec/image/", image_.get()}}) {
            if (path.rfind(prefix, 0) != 0) continue;
            try {
                crud->get(request, responder, path.substr(prefix.size()));
            } catch (const std::exception&) {
                responder->sendError("unexpected request");
            }
            return;
        }
        responder->sendNotFound();
    }

private:
    std::shared_ptr<HttpServer::CRUD::RecImageCRUD> image_;
    std::shared_ptr<HttpServer::CRUD::VideoExportCRUD> export_;
};

int serve(const std::shared_ptr<boost::asio::io_context>& io);

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER IN.h264 SECONDS\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const double seconds = std::atof(argv[3]);
    ServiceThreadScope scope;
    auto io = std::make_shared<boost::asio::io_context>();
    std::filesystem::create_directories(folder);
    if (DB::Database::create(folder + "/qnnvr.db") != 0) return 1;
    if (seconds <= 0) return serve(io);
    QuickTime::SampleList gop;
    if (QNBench::h264SamplesOf(stream, 25, gop) != 0 || gop.empty()) return 1;
    const double gopSeconds = gop.back()->getTime() - gop.front()->getTime() + 0.04;
    {
        Network::OutputStreams::RecordingContext context;
        context.loop = io;
        context.locations = std::make_shared<OneLocation>(folder + "/loc");
        context.writers = std::make_shared<Network::OutputStreams::SegmentWriterPool>();
        auto out = Network::OutputStreams::QuickTimeFileOutputStream::create(1, 0, 0, 0, context);
        const double t0 = gop.front()->getTime();
        for (double base = 0; base < seconds; base += gopSeconds) {
            for (const AutoVideoSample& s : gop) {
                AutoVideoSample copy =
                    createH264Sample(s->getData(), static_cast<size_t>(s->getSize()), s->getMediaType());
                copy->setTime(s->getTime() + base);
                out->addSample(copy, false);
            }
            context.writers->flush();
            io->restart();
            io->poll();
        }
        out.reset();
        for (int round = 0; round < 20; ++round) {
            context.writers->flush();
            io->restart();
            if (io->poll() == 0) break;
        }
        std::printf("RECORDED %s\n", Util::ReftimeTo3339Z(t0).c_str());
    }
    return serve(io);
}

namespace {

int serve(const std::shared_ptr<boost::asio::io_context>& io) {
    io->restart();
    Routes routes(io);
    int port = 0;
    HttpServer::ConnectionLimits limits;
    auto http = std::make_shared<HttpServer::Server>(
        io, 0, &routes, std::make_shared<HttpServer::ConnectionFactory>(limits), port, limits);
    http->start();
    boost::asio::signal_set signals(*io, SIGTERM, SIGINT);
    signals.async_wait([&](const boost::system::error_code&, int) {
        http->stop();
        io->stop();
    });
    std::printf("READY %d\n", port);
    std::fflush(stdout);
    io->run();
    return 0;
}

}  // namespace
