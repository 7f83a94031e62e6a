// A camera recording for the kill -9 test of the whole chain: our RTSP client on the camera's URL
// (TCP), the camera input stream, the output stream over the storage manager's one location, and
// the marked commit, run until the process is killed. Segments roll after 2 s (cap 4 s). One byte
// on standard output at each step lets the test pick the moment of the kill without sleeping:
// 's' after each sample handed to the output stream, 'c' right after each segment's commit.
//
//   storage_recording_driver DB LOCATION RTSP_URL CHANNEL
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/DB/Sqlite/DBLocation.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/InputStreams/RtspInputStream.h"
#include "QNLib/Recorder/OutputStreams/QuickTimeFileOutputStream.h"
#include "QNLib/Recorder/Storage/VideoFolderManager.h"
#include "tests/storage/CameraRecording.h"

using namespace QNLib;
using namespace QNLib::Network::OutputStreams;
namespace IS = QNLib::Network::InputStreams;

namespace {

void step(char what) {
    while (::write(1, &what, 1) < 0 && errno == EINTR) {
    }
}

int fail(const char* what) {
    std::fprintf(stderr, "recording driver: %s\n", what);
    return 2;
}

// The FTP hand-off runs only once a segment's row is committed: the commit step.
class CommitSteps : public IFtpUploadSink {
public:
    void addUpload(const RecordingUploadItem&) override { step('c'); }
};

// Hands the camera's samples to the output stream, as the scheduled output stream does.
class Recording : public IS::IInputStreamDelegate {
public:
    explicit Recording(QuickTimeFileOutputStream& out) : out_(out) {}
    void inputStreamOnSample(const IS::IInputStreamPtr&, const AutoVideoSample& sample) override {
        out_.addSample(sample, false);
        out_.checkTimeout(sample->getTime());
        step('s');
    }
    void inputStreamConnectionLost(const IS::IInputStreamPtr&) override {
        std::fprintf(stderr, "recording driver: connection lost\n");
    }
    void inputStreamAccessDenied(const IS::IInputStreamPtr&, int) override {
        std::fprintf(stderr, "recording driver: access denied\n");
    }
    void inputStreamMediaStarted(const IS::IInputStreamPtr&, const AutoVideoSample&) override {}

private:
    QuickTimeFileOutputStream& out_;
};

constexpr int kFtpAllFiles = 3;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return fail("usage: DB LOCATION RTSP_URL CHANNEL");
    const std::string db = argv[1], location = argv[2], url = argv[3];
    const int channel = std::atoi(argv[4]);
    if (DB::Database::create(db) != 0) return fail("cannot open the database");
    int pathKey = 0;
    if (DB::DBLocation::getPathKey(location, pathKey) != 0 &&
        DB::DBLocation::insertPath(location, pathKey) != 0)
        return fail("cannot enter the location");

    auto loop = std::make_shared<boost::asio::io_context>();
    auto work = boost::asio::make_work_guard(*loop);
    auto manager = std::make_shared<Recorder::VideoFolderManager>(
        Container::create(), loop, "Sorvane4", std::filesystem::path(db).parent_path().string());
    // Plenty of room on any disk: no clean-up batch ever takes a recording of the test.
    manager->setSpaceHook([](const std::string&, Recorder::VideoFolderManager::Space& space) {
        space.capacity = 4e12;
        space.available = 2e12;
    });
    if (manager->addLocation(pathKey)) return fail("cannot add the location");

    RecordingContext context;
    context.loop = loop;
    context.locations = std::make_shared<VideoFolderLocations<Recorder::VideoFolderManager>>(manager);
    context.writers = std::make_shared<SegmentWriterPool>();
    context.ftp = std::make_shared<CommitSteps>();
    auto out = QuickTimeFileOutputStream::create(channel, kFtpAllFiles, 0, 0, context,
                                                 SegmentRules{2.0, 4.0, 1u << 30, 10.0, 1.0});
    auto recording = std::make_shared<Recording>(*out);

    const SegmentTest::CameraStreamSetup s = SegmentTest::cameraStreamSetup(loop, recording, url);
    auto input = std::make_shared<IS::RtspInputStream>(s.params, s.settings);
    if (input->start() != 0) return fail("cannot start the camera stream");
    loop->run();  // until killed
    return fail("the loop ended");
}
