// The recorder's start-up on a 100 MB database with 64 cameras (backup refresh, configuration,
// graphs, stop), the backup refresh alone beside the sqlite3 program's ".backup" and a plain cp
// of the file, and saving the configuration of 64 cameras. The data folder lies under
// build/release/bench-results (on the disk, not in memory), or $QN_RECORDER_BENCH_DIR.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Recorder/Core/DataFiles.h"
#include "QNLib/Recorder/Core/Recorder.h"
#include "QNLib/Recorder/Transcoding/X264FileTranscoderQueue.h"
#include "QNLib/Util/ServiceThread.h"

using namespace QNLib;
namespace fs = std::filesystem;

namespace {

constexpr int kCameras = 64;
constexpr long long kDatabaseBytes = 100LL << 20;

std::string benchFolder() {
    const char* env = std::getenv("QN_RECORDER_BENCH_DIR");
    return env ? env : "build/release/bench-results/recorder-start";
}

// One recorder on the bench folder, on a loop of its own.
struct Setup {
    std::string data = benchFolder();
    std::string storage = data + "/qn_storage";
    std::string config = storage + "/qnnvr.config";
    std::string dbFolder = storage + "/qndb";
    std::string db = dbFolder + "/qnnvr.db";
    std::shared_ptr<boost::asio::io_context> loop = std::make_shared<boost::asio::io_context>();
    Recorder::X264FileTranscoderQueue transcoder;
    ServiceThreadScope serviceThread;

    Setup() {
        registerDeviceTypes();
        Network::Client::AsioUrlLoaderFactory::instance().setService(loop);
    }
    std::shared_ptr<Recorder::Recorder> start() {
        Recorder::RecorderOptions options;
        options.transcoder = &transcoder;
        auto recorder = std::make_shared<Recorder::Recorder>(loop, data + "/ssl/", config, storage, options);
        if (recorder->start(dbFolder, "Vistrel") != 0) return nullptr;
        return recorder;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// 64 cameras (RTSP, on a closed port of this machine) in the configuration, and FILES rows up to
// 100 MB in the database; made once and kept for the next runs.
bool prepare() {
    Setup& s = setup();
    if (Recorder::DataFiles::regularFileSize(s.db) >= kDatabaseBytes &&
        Recorder::DataFiles::regularFileSize(s.config) > 0)
        return true;
    fs::remove_all(s.data);
    auto recorder = s.start();
    if (!recorder) return false;
    Container* cameras = recorder->getConfiguration()->obtainNamedChild(ctCameras);
    for (int id = 1; id <= kCameras; ++id) {
        Container* camera = cameras->addNewChild();
        camera->setApi(RtspIpCamera::instance());
        camera->setParamInt(Id, id);
        camera->setParam(Name, "Camera " + std::to_string(id));
        camera->setParam(StreamUri, "rtsp://127.0.0.1:9/camera" + std::to_string(id));
        camera->setParam(UserName, "admin");
        camera->setParam(Password, "secret");
        camera->setParamInt(Schedule, 1);
        camera->setParamInt(Duration, 30);
        camera->setParam(ServerMotionDetection, "1");
    }
    recorder->save();
    recorder->stop();
    recorder.reset();
    // Segments of a minute, spread over the cameras, with folders as the recorder writes them.
    const std::string sql =
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 50000) "
        "INSERT INTO FILES (CHANNEL_KEY, PATH_KEY, FOLDER, START, END, SIZE, FLAGS) SELECT x % 64 + 1, 1, "
        "'" +
        s.storage +
        "/Vistrel/qn_storage/qnvideo/cam__' || (x % 64 + 1) || '/day__20261201', "
        "130960000000000000 + x * 600000000, 130960000000000000 + x * 600000000 + 599000000, 7340032, 0 FROM "
        "n;";
    for (int round = 0; round < 15 && Recorder::DataFiles::regularFileSize(s.db) < kDatabaseBytes; ++round)
        if (std::system(("sqlite3 '" + s.db + "' \"" + sql + "\"").c_str()) != 0) return false;
    return Recorder::DataFiles::regularFileSize(s.db) >= kDatabaseBytes;
}

// What earlier runs left in the page cache goes to the disk first: a later fsync would wait for it.
void settle() {
    ::sync();
}

// Start (the backup refreshed from the 100 MB file, 64 graphs made and started) and stop.
void BM_StartUp(benchmark::State& state) {
    if (!prepare()) return state.SkipWithError("no bench database");
    settle();
    for (auto _ : state) {
        auto recorder = setup().start();
        if (!recorder) return state.SkipWithError("start failed");
        state.PauseTiming();
        recorder->stop();
        recorder.reset();
        state.ResumeTiming();
    }
    state.counters["db_MB"] =
        static_cast<double>(Recorder::DataFiles::regularFileSize(setup().db)) / (1 << 20);
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The refresh itself: a durable copy under a temporary name, renamed over the backup.
void refresh() {
    const std::string backup = setup().dbFolder + "/bench-backup.db";
    if (Recorder::DataFiles::copyDurably(setup().db, backup + ".new") ||
        std::rename((backup + ".new").c_str(), backup.c_str()) != 0)
        std::abort();
}

// Our refresh, each figure's "ours".
void refreshes(benchmark::State& state) {
    if (!prepare()) return state.SkipWithError("no bench database");
    settle();
    DB::Database::close();
    for (auto _ : state) refresh();
}

// A peer's command on the same file.
void runs(benchmark::State& state, const std::string& command) {
    if (!prepare()) return state.SkipWithError("no bench database");
    settle();
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) return state.SkipWithError(command.c_str());
}

std::string peerCopy(const char* name) {
    return setup().dbFolder + "/" + name;
}

// Beside the sqlite3 program's online backup of the same file.
void BM_BackupRefresh(benchmark::State& state) {
    refreshes(state);
}
void BM_BackupRefresh_Peer(benchmark::State& state) {
    runs(state, "sqlite3 '" + setup().db + "' \".backup '" + peerCopy("bench-backup-sqlite.db") + "'\"");
}
// Beside a plain cp, which leaves the copy in the page cache (ours syncs it).
void BM_BackupRefreshCp(benchmark::State& state) {
    refreshes(state);
}
void BM_BackupRefreshCp_Peer(benchmark::State& state) {
    runs(state, "cp '" + setup().db + "' '" + peerCopy("bench-backup-cp.db") + "'");
}
// Beside cp followed by a sync of the copy: the same durability.
void BM_BackupRefreshSynced(benchmark::State& state) {
    refreshes(state);
}
void BM_BackupRefreshSynced_Peer(benchmark::State& state) {
    const std::string copy = peerCopy("bench-backup-cp.db");
    runs(state, "cp '" + setup().db + "' '" + copy + "' && sync '" + copy + "'");
}
BENCHMARK(BM_BackupRefresh)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BackupRefresh_Peer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BackupRefreshCp)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BackupRefreshCp_Peer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BackupRefreshSynced)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BackupRefreshSynced_Peer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// save with 64 cameras: the ".2" copy, the archive written and synced, the rename.
void BM_Save64(benchmark::State& state) {
    if (!prepare()) return state.SkipWithError("no bench database");
    settle();
    auto recorder = setup().start();
    if (!recorder) return state.SkipWithError("start failed");
    for (auto _ : state)
        if (recorder->save() != 0) return state.SkipWithError("save failed");
    state.counters["config_kB"] =
        static_cast<double>(Recorder::DataFiles::regularFileSize(setup().config)) / 1024;
    recorder->stop();
}
BENCHMARK(BM_Save64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
