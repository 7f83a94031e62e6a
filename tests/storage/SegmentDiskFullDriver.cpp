// A camera recording that runs out of room, for the disk-full test: it records a few segments,
// then lowers its own file size limit (RLIMIT_FSIZE, with SIGXFSZ ignored, so writes past it
// fail with EFBIG as on a full disk), records on, raises the limit again (room freed) and
// records a few more segments. Everything goes through the output stream and the marked commit.
// With FILL, a file named FILL takes every free byte of its file system instead of the limit
// (the database shares that disk), and is removed to free the room.
//
//   storage_disk_full_driver DB LOCATION STREAM WIDTH HEIGHT LIMIT_BYTES CHANNEL BASE [FILL]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/DB/Sqlite/DBLocation.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/Recorder/OutputStreams/QuickTimeFileOutputStream.h"
#include "tests/storage/OneLocation.h"
#include "tests/storage/SegmentStream.h"

using namespace QNLib;
using namespace QNLib::Network::OutputStreams;

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "disk full driver: %s\n", what);
    return 2;
}

bool setFileLimit(rlim_t bytes) {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    limit.rlim_cur = bytes;
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Writes FILL until its file system has no byte left.
bool fillDisk(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<char> block(64 * 1024, 0);
    for (size_t size = block.size(); size > 0; size /= 2)
        while (::write(fd, block.data(), size) > 0) {
        }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9 && argc != 10)
        return fail("usage: DB LOCATION STREAM WIDTH HEIGHT LIMIT_BYTES CHANNEL BASE [FILL]");
    const std::string fill = argc == 10 ? argv[9] : "";
    std::signal(SIGXFSZ, SIG_IGN);
    const std::string db = argv[1], location = argv[2];
    const QNTest::PictureStream stream =
        QNTest::loadPictureStream(argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    const rlim_t limit = static_cast<rlim_t>(std::atoll(argv[6]));
    const int channel = std::atoi(argv[7]);
    const double base = std::atof(argv[8]);
    if (stream.pictures.empty() || !stream.mediaType) return fail("no stream");
    if (DB::Database::create(db) != 0) return fail("cannot open the database");
    int pathKey = 0;
    if (DB::DBLocation::getPathKey(location, pathKey) != 0 &&
        DB::DBLocation::insertPath(location, pathKey) != 0)
        return fail("cannot enter the location");

    auto loop = std::make_shared<boost::asio::io_context>();
    auto locations = std::make_shared<QNTest::OneLocation>(location, pathKey);
    RecordingContext context;
    context.loop = loop;
    context.locations = locations;
    context.writers = std::make_shared<SegmentWriterPool>();
    auto drain = [&] {
        for (int round = 0; round < 20; ++round) {
            context.writers->flush();
            loop->restart();
            if (loop->poll() == 0) return;
        }
    };
    // One camera stream throughout; bursts of pictures more than the gap apart each make a file.
    auto out = QuickTimeFileOutputStream::create(channel, 0, 0, 0, context, SegmentRules{100.0, 120.0});
    auto burst = [&](double offset, size_t pictures) {
        for (size_t k = 0; k < pictures; ++k) {
            for (const QNTest::Bytes& unit : stream.pictures[k % stream.pictures.size()]) {
                AutoVideoSample sample = createH264Sample(unit.data(), unit.size(), stream.mediaType);
                sample->setTime(base + offset + 0.04 * static_cast<double>(k));
                out->addSample(sample, false);
            }
            if (k % 5 == 0) drain();  // the writer keeps up, as at a camera's pace
        }
        drain();
    };
    for (double offset : {0.0, 20.0, 40.0}) burst(offset, 25);
    if (fill.empty() ? !setFileLimit(limit) : !fillDisk(fill)) return fail("cannot run out of room");
    burst(60.0, 200);  // grows past the limit: every segment of it fails
    if (fill.empty() ? !setFileLimit(RLIM_INFINITY) : ::unlink(fill.c_str()) != 0)
        return fail("cannot free the room");
    for (double offset : {80.0, 100.0}) burst(offset, 25);
    out.reset();
    drain();
    std::printf("cleanups %d\n", locations->cleanups);
    DB::Database::close();
    return 0;
}
