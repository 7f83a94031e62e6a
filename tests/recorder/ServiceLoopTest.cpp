// The service loop never waits: the recorder service with 16 cameras of the simulator recording
// (motion detection on) through two segment rolls, a clean-up of 10^4 old recordings and GET
// status requests all the while, and the debug build's watchdog has seen no handler hold the loop
// for 20 ms. A failure names every handler that did.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/Service/NVRService.h"
#include "QNLib/Util/LoopWatchdog.h"
#include "QNLibOS/Linux/Service/QNRecServiceThread.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/recorder/RecorderGraphFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kCameras = 16;
constexpr int kOldRecordings = 10'000;

class ServiceLoopTest : public QNTest::RecorderGraphFixture {
protected:
    // The sqlite3 program's answer, without its line end.
    std::string sql(const std::string& query) {
        std::string out =
            QNTest::commandOutput("sqlite3 -cmd '.timeout 10000' '" + database_ + "' \"" + query + "\"");
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    // kOldRecordings one-minute recordings of camera 1 from 2024 (older than its 30 days), rows
    // and files, on the location folder.
    void addOldRecordings() {
        const std::string location = sql(
            "SELECT P.PATH FROM PATHS P JOIN LOCATIONS L ON L.PATH_KEY = P.ID WHERE L.ENABLED = 1 LIMIT 1");
        const std::string key =
            sql("SELECT P.ID FROM PATHS P JOIN LOCATIONS L ON L.PATH_KEY = P.ID WHERE L.ENABLED = 1 LIMIT 1");
        ASSERT_FALSE(location.empty());
        const std::string script =
            "import datetime, os, sqlite3, sys\n"
            "db, location, key, count = sys.argv[1], sys.argv[2].rstrip('/'), int(sys.argv[3]), "
            "int(sys.argv[4])\n"
            "epoch = datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)\n"
            "tick = 10_000_000\n"
            "base = (int(epoch.timestamp()) + 11644473600) * tick\n"
            "rows, last = [], None\n"
            "for i in range(count):\n"
            "    when = epoch + datetime.timedelta(minutes=i)\n"
            "    folder = f'{location}/qn_storage/qnvideo/cam__1/day__{when:%Y%m%d}'\n"
            "    if folder != last:\n"
            "        os.makedirs(folder, exist_ok=True)\n"
            "        last = folder\n"
            "    with open(f'{folder}/time__{when:%H_%M_%S}_000000000.mov', 'wb') as f:\n"
            "        f.write(b'v' * 512)\n"
            "    start = base + i * 60 * tick\n"
            "    rows.append((1, key, folder, start, start + 60 * tick, 512, 0))\n"
            "con = sqlite3.connect(db, timeout=30)\n"
            "con.executemany('INSERT INTO FILES (CHANNEL_KEY, PATH_KEY, FOLDER, START, END, SIZE, FLAGS)"
            " VALUES (?, ?, ?, ?, ?, ?, ?)', rows)\n"
            "con.commit()\n";
        ASSERT_EQ(QNTest::runCommand({"/usr/bin/python3", "-c", script, database_, location, key,
                                      std::to_string(kOldRecordings)}),
                  0);
    }

    // Runs the loop in slices until done holds; false at the deadline.
    template <class Done>
    bool runUntil(Done done, std::chrono::seconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            loop_->run_for(500ms);
            if (done()) return true;
        }
        return false;
    }

    std::string database_;
};

TEST_F(ServiceLoopTest, SixteenCamerasTwoRollsAndACleanUpHoldTheLoopNever) {
    if (!Util::LoopWatchdog::available())
        GTEST_SKIP() << "this build does not time the loop's handlers (only Debug builds do)";
    QNTest::SimulatorProcess sim({"--video-size", "640x360", "--video-rate", "15", "--video-bitrate", "600"});
    ASSERT_TRUE(sim.start());

    Recorder::RecorderOptions options;
    options.transcoder = &transcoder_;
    // Two rolls of every camera's segments within half a minute.
    options.segmentRules.rollSeconds = 8;
    options.segmentRules.maxSeconds = 16;
    NVRServiceParams params = QNRecServiceThread::makeParams(dataFolder() + "/service", {});
    params.localAccessObjectName = "/vistrel_test_loop_" + std::to_string(::getpid());
    auto service = std::make_unique<NVRService>(loop_, params, std::move(options));
    ASSERT_NE(service->watchdog(), nullptr);
    database_ = params.databaseFolder + "/qnnvr.db";

    for (int i = 1; i <= kCameras; ++i) {
        AutoContainer camera = Container::create();
        camera->setParam(DeviceType, RtspIpCamera::kTypeId);
        camera->setParam(Name, "Camera " + std::to_string(i));
        camera->setParam(Address, "127.0.0.1");
        camera->setParamInt(PortRTSP, sim.port());
        camera->setParam(StreamUri, sim.url("/h264"));
        std::string message;
        ASSERT_EQ(service->recorder()->addCamera(camera.get(), message), 0) << message;
    }
    // The first clean-up comes 10 s after the start; these are there before it. The age rule
    // takes them: whatever this machine's disk holds, the space rule has nothing to do.
    service->recorder()->getVideoFolderManager()->setSpaceHook(
        [](const std::string&, Recorder::VideoFolderManager::Space& space) {
            space.capacity = 1e12;
            space.available = 5e11;
        });
    addOldRecordings();

    // GET status, over and over, while the loop works, once the servers listen (a port that
    // another program holds is tried again a little later).
    std::atomic<bool> serving{false};
    service->whenServing([&] { serving = true; });
    ASSERT_TRUE(runUntil([&] { return serving.load(); }, 60s));
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    const std::string status =
        "curl -s -o /dev/null -w '%{http_code}' --max-time 10 -u 'x:" + service->getLocalAccessToken() +
        "' http://127.0.0.1:" + std::to_string(service->httpPort()) + "/qnnvr/status/camera/1";
    std::string lastStatus;
    std::thread client([&] {
        while (!stop) {
            lastStatus = QNTest::commandOutput(status);
            if (lastStatus == "200") ++answered;
            std::this_thread::sleep_for(50ms);
        }
    });

    const std::string oldLeft = "SELECT COUNT(*) FROM FILES WHERE CHANNEL_KEY = 1 AND START < " +
                                std::to_string((1735689600ull + 11644473600ull) * 10'000'000ull);
    // Two rolls: every camera has two committed segments.
    const std::string camerasRolled =
        "SELECT COUNT(*) FROM (SELECT CHANNEL_KEY FROM FILES WHERE (FLAGS & 2) = 0 AND START >= " +
        std::to_string((1735689600ull + 11644473600ull) * 10'000'000ull) +
        " GROUP BY CHANNEL_KEY HAVING COUNT(*) >= 2)";
    const bool done =
        runUntil([&] { return sql(oldLeft) == "0" && sql(camerasRolled) == std::to_string(kCameras); }, 300s);
    stop = true;
    client.join();
    EXPECT_TRUE(done) << "old recordings left: " << sql(oldLeft)
                      << ", cameras through two rolls: " << sql(camerasRolled);
    EXPECT_GT(answered.load(), 0) << "the last status reply: " << lastStatus;

    const auto overruns = service->watchdog()->overruns();
    for (const auto& o : overruns)
        ADD_FAILURE() << "the service loop was held " << o.heldMicros / 1000.0 << " ms ("
                      << o.wallMicros / 1000.0 << " ms in all) by " << o.handler;
    std::printf(
        "%llu handlers of the service loop timed, %zu over 20 ms, %d status replies, longest "
        "clean-up batch %.1f ms\n",
        static_cast<unsigned long long>(service->watchdog()->handlersSeen()), overruns.size(),
        answered.load(), service->recorder()->getVideoFolderManager()->longestBatchMicros() / 1000.0);
    service->stop();
    service.reset();
}

}  // namespace
