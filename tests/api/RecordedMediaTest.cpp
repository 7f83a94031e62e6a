// The recorded pictures and the exports through the recorder's HTTP server, over segments that
// the recording output stream wrote into the recorder's database: H.264 with µ-law audio on
// camera 7 (three segments, a 20 s and a 40 s gap between them) and MJPEG on camera 8. curl
// fetches; ffprobe and ffmpeg check every export; the export's bytes are compared with the whole
// file that the movie writer builds in a buffer from the sample form of the same window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "QNLib/HttpServer/CRUD/RecImageCRUD.h"
#include "QNLib/HttpServer/CRUD/VideoExportCRUD.h"
#include "QNLib/HttpServer/Streamers/VideoExportStreamer.h"
#include "QNLib/Recorder/OutputStreams/QuickTimeFileOutputStream.h"
#include "QNLib/Recorder/OutputStreams/RecordingSubtitles.h"
#include "QNLib/Recorder/Playback/RecordingReaders.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/storage/QtTestMedia.h"
#include "tests/storage/SegmentTestFixture.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace QNLib;
namespace RS = QNLib::Recorder::Storage;
using QNLib::HttpServer::CRUD::RecImageCRUD;
using QNLib::HttpServer::CRUD::VideoExportCRUD;

const std::string kStart = "2026-12-05T08:03:57Z";
const double kT0 = Util::parse3339(kStart);
constexpr int kH264Camera = 7;
constexpr int kJpegCamera = 8;
constexpr double kSegmentStarts[] = {0.0, 24.0, 68.0};  // 100 pictures of 0.04 s each
constexpr int kJpegPictures = 30;                       // 0.2 s apart

std::string errorBody(const std::string& message) {
    return "{\n    \"success\": \"false\",\n    \"message\": \"" + message + "\"\n}\n";
}

std::string timeText(double seconds) {
    return Util::ReftimeTo3339Z(kT0 + seconds);
}

struct Collector : QNLib::Recorder::ILiveVideoDelegate {
    int getWantedSampleTypes() override { return 7; }
    void onLiveSample(VideoSample* sample) override { samples.emplace_back(sample); }
    void onEOS() override {}
    QuickTime::SampleList samples;
};

// The sample form of a window, as recordedWindow reads the texts.
QuickTime::SampleList samplesOf(int camera, const std::string& start, double duration) {
    auto collector = std::make_shared<Collector>();
    const uint64_t from = absoluteTimeToFiletime(Util::parse3339(start));
    RS::FileReader reader(collector, camera, from, from + static_cast<uint64_t>(duration * kTicksPerSecond));
    return collector->samples;
}

// What an export takes of the sample form: H.264 units before the first key frame are left out.
QuickTime::SampleList exportSamples(int camera, const std::string& start, double duration) {
    QuickTime::SampleList kept;
    bool key = false;
    for (const AutoVideoSample& s : samplesOf(camera, start, duration)) {
        if (s->sampleType() == stH264 && !key) {
            if (!s->isKeyFrame()) continue;
            key = true;
        }
        kept.push_back(s);
    }
    return kept;
}

std::string exportInfo(int camera, const std::string& start, double duration) {
    const QuickTime::SampleList kept = exportSamples(camera, start, duration);
    if (kept.empty()) return {};
    return "{\"start\":\"" + Util::Time(kept.front()->getTime()).to3339Z() + "\",\"end\":\"" +
           Util::Time(kept.back()->getTime()).to3339Z() + "\"}";
}

// The export of the sample form built in a buffer: cut to the limit, written whole by writeHeader.
std::string bufferForm(int camera, const std::string& start, double duration, int64_t limit,
                       QuickTime::FileInfo* info = nullptr) {
    QuickTime::SampleList kept = exportSamples(camera, start, duration);
    Network::OutputStreams::LocalTimeSubtitleWriter subtitles;
    QuickTime::QtFileFormat format;
    format.setSubtitleWriter(&subtitles);
    kept.resize(format.countSamplesThatFit(kept, limit));
    QuickTime::FileInfo fileInfo;
    const int64_t size = format.getFileInfo(kept, fileInfo);
    if (info) *info = fileInfo;
    if (size <= 0) return {};
    std::string bytes(static_cast<size_t>(size), '\0');
    EXPECT_EQ(format.writeHeader(kept, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()), 0);
    return bytes;
}

class RecordedMediaTest : public QNTest::ApiFixture {
protected:
    void SetUp() override {
        // The subtitles show local time.
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        ApiFixture::SetUp();
        startApi();
        addUser("viewer", "view-pass", 1, {kH264Camera});
        record();
    }

    void record() {
        using namespace QNLib::Network::OutputStreams;
        RecordingContext context = SegmentTest::plainContext(loop_, dataFolder() + "/loc");
        fs::create_directories(dir_.path() / "media");
        const QtTest::H264Stream s = QtTest::makeH264(dir_.path() / "media", 100);
        {
            auto out = QuickTimeFileOutputStream::create(kH264Camera, 0, 0, 0, context);
            for (double start : kSegmentStarts) SegmentTest::feedStream(*out, s, kT0 + start, true);
        }
        {
            auto out = QuickTimeFileOutputStream::create(kJpegCamera, 0, 0, 0, context);
            const std::vector<QtTest::Bytes> pictures =
                QtTest::makeMjpeg(dir_.path() / "media", kJpegPictures);
            for (size_t k = 0; k < pictures.size(); ++k) {
                AutoVideoSample picture = createJpegSampleFromBuffer(pictures[k].data(), pictures[k].size());
                picture->setTime(kT0 + 0.2 * static_cast<double>(k));
                out->addSample(picture, false);
            }
        }
        SegmentTest::drainWrites(context);
        std::vector<DB::FileRecord> rows;
        ASSERT_EQ(DB::RecFileDB::listFiles(kH264Camera, 0, UINT64_MAX, 0, rows), 0);
        ASSERT_EQ(rows.size(), 3u);
        files_ = rows;
    }

    struct Fetched {
        std::string head;
        std::string body;
        int curlExit = 0;
    };
    // curl -D for the head, the body into a file (read back), as user (the token by default).
    Fetched fetch(const std::string& path, const std::string& user = "x:TOKEN",
                  const std::string& extra = "") {
        const std::string head = (dir_.path() / "head.txt").string();
        const std::string body = (dir_.path() / "body.bin").string();
        fs::remove(head);
        fs::remove(body);
        const std::string out = curlOutput("curl -s --max-time 300 -u " + user + " " + extra + " -D " + head +
                                           " -o " + body + " 'BASE" + path + "'; echo \" EXIT $?\"");
        Fetched f;
        f.head = fs::exists(head) ? QNTest::readText(head) : "";
        f.body = fs::exists(body) ? QNTest::readText(body) : "";
        const size_t at = out.rfind("EXIT ");
        f.curlExit = at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 5);
        return f;
    }
    static std::string header(const std::string& head, const std::string& name) {
        const size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "";
        const size_t from = at + name.size() + 4;
        return head.substr(from, head.find("\r\n", from) - from);
    }
    std::string savedBody(const std::string& name, const std::string& bytes) {
        const fs::path file = dir_.path() / name;
        QtTest::writeBytes(file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return file.string();
    }

    std::vector<DB::FileRecord> files_;
};

// Every export passes the tools' checks and is, byte for byte, the buffer form of its window.
TEST_F(RecordedMediaTest, ExportsPassTheToolsAndEqualTheBufferForm) {
    struct Case {
        const char* name;
        int camera;
        double from;  // seconds after kT0
        double duration;
        long frames;  // video frames, from the first key frame
        bool h264;
    };
    const Case cases[] = {
        // Starts between key frames (every 25 pictures): the file starts at 3.0 s.
        {"H.264 with audio across three files", kH264Camera, 2.5, 70, 25 + 100 + 100, true},
        {"H.264 within the second file", kH264Camera, 24.0, 2.0, 50, true},
        {"MJPEG", kJpegCamera, 0.0, 3.0, 15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string start = timeText(c.from);
        const Fetched f = fetch("/qnnvr/video/export/" + std::to_string(c.camera) + "?start=" + start +
                                "&duration=" + std::to_string(c.duration) + "&download=1");
        EXPECT_EQ(f.head.substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_EQ(header(f.head, "Content-Type"), "video/mp4");
        EXPECT_EQ(header(f.head, "Content-Length"), std::to_string(f.body.size()));
        std::string name = start;
        for (char& ch : name)
            if (ch == ':') ch = '_';
        EXPECT_EQ(header(f.head, "Content-Disposition"), "attachment; filename=" + name + ".mp4");
        const std::string expected = bufferForm(c.camera, start, c.duration, 1'000'000'000);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(f.body == expected) << f.body.size() << " bytes against " << expected.size();
        const std::string file = savedBody("export.mp4", f.body);
        const QtTest::Probe p = QtTest::probe(file);
        ASSERT_EQ(p.exitCode, 0);
        std::vector<std::string> codecs;
        for (const QtTest::ProbeStream& s : p.streams) codecs.push_back(s.codec);
        if (c.h264) {
            EXPECT_EQ(codecs, (std::vector<std::string>{"h264", "pcm_mulaw", "mov_text"}));
            EXPECT_EQ(p.streams.at(0).tag, "avc1");
        } else {
            EXPECT_EQ(codecs, (std::vector<std::string>{"mjpeg", "mov_text"}));
        }
        long frames = 0;
        bool firstKey = false;
        for (const QtTest::ProbePacket& packet : p.packets) {
            if (packet.stream != 0) continue;
            if (frames++ == 0) firstKey = packet.key;
        }
        EXPECT_TRUE(firstKey);
        EXPECT_EQ(frames, c.frames);
        int status = -1;
        EXPECT_EQ(QtTest::decodeErrors(file, &status), "");
        EXPECT_EQ(status, 0);
    }
    // The second file's first frame was recorded at 09:04:21 local time.
    const Fetched f = fetch("/qnnvr/video/export/7?start=" + timeText(20) + "&duration=8");
    const std::string srt = QtTest::subtitlesAsSrt(savedBody("texts.mp4", f.body));
    EXPECT_NE(srt.find("Sat Dec  5 09:04:21 2026 CET\n"), std::string::npos) << srt;
}

// Info gives the span of the whole series, also where a small limit cuts the newest samples off
// the file; the file then is the cut buffer form.
TEST_F(RecordedMediaTest, InfoSpansTheSeriesAndTheLimitCutsTheNewestSamples) {
    const std::string start = timeText(2.5);
    const std::string query = "?start=" + start + "&duration=70";
    const QuickTime::SampleList all = samplesOf(kH264Camera, start, 70);
    ASSERT_FALSE(all.empty());
    // The window begins with audio and non-key units: the audio stays in the series.
    EXPECT_EQ(all.front()->sampleType(), stAudio);
    const std::string info = exportInfo(kH264Camera, start, 70);
    EXPECT_NE(info.find(Util::Time(all.front()->getTime()).to3339Z()), std::string::npos);
    const int64_t limit = 300'000;
    HttpServer::Streamers::VideoExportStreamer::Settings settings;
    settings.limitBytes = limit;
    api_->addCrud("/qnnvr/video/export", VideoExportCRUD::create(loop_, settings));
    const Fetched i = fetch("/qnnvr/video/export/7" + query + "&info=1");
    EXPECT_EQ(i.body, info);
    const Fetched f = fetch("/qnnvr/video/export/7" + query);
    QuickTime::FileInfo cut;
    const std::string expected = bufferForm(kH264Camera, start, 70, limit, &cut);
    EXPECT_LE(f.body.size(), static_cast<size_t>(limit));
    EXPECT_TRUE(f.body == expected) << f.body.size() << " bytes against " << expected.size();
    EXPECT_GT(cut.videoSamples, 10u);
    EXPECT_LT(cut.videoSamples, 225u);
    EXPECT_LT(cut.endTime, all.back()->getTime());
}

TEST_F(RecordedMediaTest, ExportQueries) {
    struct Case {
        const char* name;
        std::string path;
        std::string user;
        std::string body;  // expected JSON; empty: check the rest
        bool file;         // an MP4 comes
        bool attachment;
        bool nothing;  // the connection closes without a reply
    };
    const std::string q = "?start=" + timeText(24) + "&duration=2";
    const Case cases[] = {
        {"download 2 gives no attachment", "/qnnvr/video/export/7" + q + "&download=2", "", "", true, false,
         false},
        {"info 2 sends the file", "/qnnvr/video/export/7" + q + "&info=2", "", "", true, false, false},
        {"+7 is camera 7", "/qnnvr/video/export/+7" + q, "", "", true, false, false},
        {"the user's camera", "/qnnvr/video/export/7" + q, "viewer:view-pass", "", true, false, false},
        {"another camera", "/qnnvr/video/export/8" + q, "viewer:view-pass",
         errorBody("unexpected device ID."), false, false, false},
        {"no start", "/qnnvr/video/export/7?duration=2", "", errorBody("missing start"), false, false, false},
        {"duration nan", "/qnnvr/video/export/7?start=" + timeText(24) + "&duration=nan", "",
         errorBody("unexpected request"), false, false, false},
        {"duration inf", "/qnnvr/video/export/7?start=" + timeText(24) + "&duration=inf", "",
         errorBody("unexpected request"), false, false, false},
        {"duration 1e309", "/qnnvr/video/export/7?start=" + timeText(24) + "&duration=1e309", "",
         errorBody("unexpected request"), false, false, false},
        {"id 2147483648", "/qnnvr/video/export/2147483648" + q, "", errorBody("unexpected request"), false,
         false, false},
        {"duration -0: an empty window", "/qnnvr/video/export/7?start=" + timeText(24) + "&duration=-0", "",
         "", false, false, true},
        {"duration 1e-300: an empty window",
         "/qnnvr/video/export/7?start=" + timeText(24) + "&duration=1e-300", "", "", false, false, true},
        {"an unreadable start", "/qnnvr/video/export/7?start=x&duration=2", "", "", false, false, true},
        {"camera -0 has nothing", "/qnnvr/video/export/-0" + q, "", "", false, false, true},
        {"duration 1e308 is 7200", "/qnnvr/video/export/7?start=" + timeText(0) + "&duration=1e308&info=1",
         "", exportInfo(kH264Camera, timeText(0), 7200), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fetched f = c.user.empty() ? fetch(c.path) : fetch(c.path, c.user);
        if (c.nothing) {
            EXPECT_EQ(f.head, "");
            EXPECT_EQ(f.curlExit, 52);  // an empty reply
            continue;
        }
        if (!c.body.empty()) EXPECT_EQ(f.body, c.body);
        if (c.file) {
            EXPECT_EQ(header(f.head, "Content-Type"), "video/mp4");
            EXPECT_TRUE(f.body == bufferForm(kH264Camera, timeText(24), 2, 1'000'000'000));
        }
        EXPECT_EQ(header(f.head, "Content-Disposition").empty(), !c.attachment);
    }
    // Texts outside the name's characters become "_"; the viewer's names are unchanged.
    EXPECT_EQ(VideoExportCRUD::attachmentName("2026-12-05T08:03:57.5+01:00"),
              "2026-12-05T08_03_57.5+01_00.mp4");
    EXPECT_EQ(VideoExportCRUD::attachmentName("2026-12-05T08:03:57Z\"; x=/../a b"),
              "2026-12-05T08_03_57Z___x__.._a_b.mp4");
}

// A source file removed after the series was read: the window is read again, and the export is
// the buffer form of what is left.
TEST_F(RecordedMediaTest, ExportReadsTheWindowAgainWhenAFileIsGone) {
    const std::string q = "?start=" + timeText(0) + "&duration=80";
    EXPECT_EQ(fetch("/qnnvr/video/export/7" + q + "&info=1").head.substr(0, 15), "HTTP/1.1 200 OK");
    fs::remove(files_[1].path);
    const Fetched f = fetch("/qnnvr/video/export/7" + q);
    const std::string expected = bufferForm(kH264Camera, timeText(0), 80, 1'000'000'000);
    EXPECT_TRUE(f.body == expected) << f.body.size() << " bytes against " << expected.size();
}

size_t openDescriptors() {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A slow client gets every byte, with the connection never holding more than the ahead bytes and
// one piece; a client that leaves mid-export ends it, and no descriptor stays open.
TEST_F(RecordedMediaTest, SlowAndLeavingClients) {
    HttpServer::Streamers::VideoExportStreamer::Settings settings;
    settings.pieceBytes = 16 * 1024;
    settings.aheadBytes = 64 * 1024;
    auto handler = VideoExportCRUD::create(loop_, settings);
    api_->addCrud("/qnnvr/video/export", handler);
    const std::string q = "?start=" + timeText(0) + "&duration=80";
    const std::string expected = bufferForm(kH264Camera, timeText(0), 80, 1'000'000'000);
    ASSERT_GT(expected.size(), 4 * settings.aheadBytes);
    const size_t before = openDescriptors();
    const std::string out = (dir_.path() / "slow.bin").string();
    auto slowRead = [&](const std::string& extra) {
        return curlOutput("python3 " + (QNTest::sourceDir() / "tests/api/slow_reader.py").string() + " " +
                          std::to_string(httpPort_) + " '/qnnvr/video/export/7" + q + "' x:TOKEN " + out +
                          " " + extra);
    };
    EXPECT_EQ(slowRead(""), "HEAD HTTP/1.1 200 OK\nBODY " + std::to_string(expected.size()));
    EXPECT_TRUE(QNTest::readText(out) == expected);
    EXPECT_TRUE(QNTest::runUntil(
        *loop_, [&] { return handler->activeExports() == 0; }, std::chrono::seconds(60), "the export ends"));
    EXPECT_GT(handler->mostQueuedBytes(), 0u);
    // The largest sample, an H.264 key frame with its parameter sets, is a piece of its own.
    EXPECT_LE(handler->mostQueuedBytes(), settings.aheadBytes + 32 * 1024);

    EXPECT_EQ(slowRead("--leave-after 100000"), "HEAD HTTP/1.1 200 OK\nBODY 100000");
    EXPECT_TRUE(QNTest::runUntil(
        *loop_, [&] { return handler->activeExports() == 0; }, std::chrono::seconds(60), "the export ends"));
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(RecordedMediaTest, ImagesInfoPicturesAndPlaceholder) {
    const std::string q = "?start=" + timeText(24) + "&duration=2";
    const QuickTime::SampleList samples = samplesOf(kH264Camera, timeText(24), 2);
    ASSERT_GT(samples.size(), 10u);
    const std::string n = std::to_string(samples.size());
    EXPECT_EQ(curl("-u x:TOKEN", "/qnnvr/video/rec/image/7" + q + "&info=1&index=3").body,
              "{\"index\":\"3\",\"time\":\"" + Util::ReftimeTo3339Z(samples[3]->getTime()) +
                  "\",\"starttime\":\"" + Util::ReftimeTo3339Z(samples.front()->getTime()) +
                  "\",\"lasttime\":\"" + Util::ReftimeTo3339Z(samples.back()->getTime()) +
                  "\",\"lastindex\":\"" + n + "\",\"codec\":\"H264\"}");
    // Every kind sends its own bytes: an H.264 unit, an audio block.
    for (size_t index : {size_t{0}, size_t{1}, samples.size() - 1}) {
        SCOPED_TRACE(index);
        const Fetched f =
            fetch("/qnnvr/video/rec/image/7" + q + "&index=" + std::to_string(index) + "&download=1");
        const VideoSample& s = *samples[index];
        EXPECT_TRUE(f.body == std::string(reinterpret_cast<const char*>(s.getData()), s.getSize()));
        EXPECT_EQ(header(f.head, "Content-Type"), "image/jpeg");
        EXPECT_EQ(header(f.head, "Content-Disposition"),
                  "attachment; filename=" + RecImageCRUD::downloadName(s.getTime()));
    }
    const size_t placeholder = static_cast<size_t>(createEmptyImageSample()->getSize());
    EXPECT_EQ(fetch("/qnnvr/video/rec/image/7" + q + "&index=" + n).body.size(), placeholder);
    EXPECT_EQ(fetch("/qnnvr/video/rec/image/7" + q + "&index=-1").body.size(), placeholder);
    EXPECT_EQ(curl("-u x:TOKEN", "/qnnvr/video/rec/image/7" + q + "&info=1&index=" + n).body,
              errorBody("invalid image index"));

    // MJPEG: the timestamps of the series, and pictures ffprobe reads.
    const std::string qj = "?start=" + timeText(0) + "&duration=1";
    const QuickTime::SampleList pictures = samplesOf(kJpegCamera, timeText(0), 1);
    ASSERT_EQ(pictures.size(), 5u);
    std::string stamps;
    for (const AutoVideoSample& p : pictures)
        stamps += (stamps.empty() ? "\"" : ",\"") + Util::ReftimeTo3339Z(p->getTime()) + "\"";
    EXPECT_EQ(curl("-u x:TOKEN", "/qnnvr/video/rec/image/8" + qj + "&info=1&index=2").body,
              "{\"index\":\"2\",\"time\":\"" + Util::ReftimeTo3339Z(pictures[2]->getTime()) +
                  "\",\"starttime\":\"" + Util::ReftimeTo3339Z(pictures[0]->getTime()) +
                  "\",\"lasttime\":\"" + Util::ReftimeTo3339Z(pictures[4]->getTime()) +
                  "\",\"lastindex\":\"5\",\"endindex\":\"5\",\"timestamps\":[" + stamps + "]}");
    const Fetched picture = fetch("/qnnvr/video/rec/image/8" + qj + "&index=2");
    EXPECT_TRUE(picture.body ==
                std::string(reinterpret_cast<const char*>(pictures[2]->getData()), pictures[2]->getSize()));
    const QtTest::Probe p = QtTest::probe(savedBody("picture.jpg", picture.body));
    ASSERT_EQ(p.streams.size(), 1u);
    EXPECT_EQ(p.streams[0].codec, "mjpeg");
    EXPECT_EQ(header(picture.head, "Content-Disposition"), "");
}

TEST_F(RecordedMediaTest, ImageQueries) {
    const std::string q = "?start=" + timeText(24) + "&duration=2";
    struct Case {
        const char* name;
        std::string path;
        std::string user;
        std::string body;
    };
    const Case cases[] = {
        {"another camera", "/qnnvr/video/rec/image/8" + q + "&info=1", "viewer:view-pass",
         errorBody("unexpected device ID.")},
        {"no start", "/qnnvr/video/rec/image/7?info=1", "", errorBody("missing start")},
        {"index 2^31", "/qnnvr/video/rec/image/7" + q + "&index=2147483648", "",
         errorBody("unexpected request")},
        {"duration nan", "/qnnvr/video/rec/image/7?start=" + timeText(24) + "&duration=nan", "",
         errorBody("unexpected request")},
        {"duration inf", "/qnnvr/video/rec/image/7?start=" + timeText(24) + "&duration=inf", "",
         errorBody("unexpected request")},
        {"info true", "/qnnvr/video/rec/image/7" + q + "&info=true", "", errorBody("unexpected request")},
        {"an empty start", "/qnnvr/video/rec/image/7?start=&info=1", "", errorBody("missing start")},
        {"an unreadable start: an empty series", "/qnnvr/video/rec/image/7?start=x&info=1", "",
         errorBody("invalid image index")},
        {"duration -0", "/qnnvr/video/rec/image/7?start=" + timeText(24) + "&duration=-0&info=1", "",
         errorBody("invalid image index")},
        {"camera -0", "/qnnvr/video/rec/image/-0" + q + "&info=1", "", errorBody("invalid image index")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(curl("-u " + (c.user.empty() ? std::string("x:TOKEN") : c.user), c.path).body, c.body);
    }
    // "+7" and "7" are two series of the same samples; the user's own camera is answered.
    const std::string plus = curl("-u x:TOKEN", "/qnnvr/video/rec/image/+7" + q + "&info=1").body;
    EXPECT_EQ(plus, curl("-u viewer:view-pass", "/qnnvr/video/rec/image/7" + q + "&info=1").body);
    auto handler = std::dynamic_pointer_cast<RecImageCRUD>(api_->routes().at("/qnnvr/video/rec/image"));
    ASSERT_TRUE(handler);
    EXPECT_GE(handler->cachedSeries(), 2u);
}

// The cache: one reading per series while a client browses it (files removed meanwhile answer
// the placeholder), a budget that new start texts never push the tables past, and the idle expiry.
TEST_F(RecordedMediaTest, ImageCacheIsBoundedAndExpires) {
    auto now = std::make_shared<RecImageCRUD::Clock::time_point>(RecImageCRUD::Clock::now());
    RecImageCRUD::Settings settings;
    settings.cacheBytes = 64 * 1024;
    settings.now = [now] { return *now; };
    auto handler = RecImageCRUD::create(loop_, settings);
    api_->addCrud("/qnnvr/video/rec/image", handler);

    const std::string q = "?start=" + timeText(24) + "&duration=2";
    const std::string info = curl("-u x:TOKEN", "/qnnvr/video/rec/image/7" + q + "&info=1").body;
    ASSERT_NE(info.find("\"codec\":\"H264\""), std::string::npos);
    for (const DB::FileRecord& row : files_) fs::remove(row.path);
    EXPECT_EQ(curl("-u x:TOKEN", "/qnnvr/video/rec/image/7" + q + "&info=1").body, info);
    EXPECT_EQ(fetch("/qnnvr/video/rec/image/7" + q + "&index=5").body.size(),
              static_cast<size_t>(createEmptyImageSample()->getSize()));

    // New start texts, each a series of its own: the newest stays, the tables stay in the budget.
    const QuickTime::SampleList samples = samplesOf(kJpegCamera, timeText(0), 6);
    ASSERT_EQ(samples.size(), static_cast<size_t>(kJpegPictures));
    size_t most = 0;
    for (int i = 0; i < 60; ++i) {
        const std::string start = Util::ReftimeTo3339Z(kT0 + 0.001 * i);
        EXPECT_NE(curl("-u x:TOKEN", "/qnnvr/video/rec/image/8?start=" + start + "&duration=6&info=1")
                      .body.find("\"lastindex\""),
                  std::string::npos);
        most = std::max(most, handler->cacheTableBytes());
    }
    EXPECT_LE(most, settings.cacheBytes);
    EXPECT_GT(handler->cachedSeries(), 1u);
    EXPECT_LT(handler->cachedSeries(), 60u);

    // Ten minutes without a request: only the series asked for now is left.
    *now += std::chrono::minutes(10);
    curl("-u x:TOKEN", "/qnnvr/video/rec/image/8?start=" + timeText(1) + "&duration=1&info=1");
    EXPECT_EQ(handler->cachedSeries(), 1u);
}

}  // namespace
