// The clean-up of 10^5 recordings (one camera, 60 s segments over 69 days, each with its row):
// ours through the loop in batches, beside find -delete plus the same DELETE in the sqlite3
// program. The longest batch is how long the service thread is held at a time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/Recorder/Storage/VideoFolderManager.h"
#include "QNLib/Storage/RecordingTree.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 100000;
constexpr uint64_t kSecond = 10'000'000;
constexpr uint64_t kDay = 86400 * kSecond;
// Unix seconds plus the seconds between 1601 and 1970, in 100 ns ticks; this is the time base of
// START and END.
constexpr uint64_t kStart = (1704067200ULL + 11644473600ULL) * kSecond;  // 2024-01-01 UTC
// The last segment ends at kStart + kFiles * 60 s, exactly three days before kNow, so the whole
// tree is older than the peer's one-day limit.
constexpr uint64_t kNow = kStart + kFiles * 60 * kSecond + 3 * kDay;

// The benchmarks use the subfolders "ours" and "peer" of this folder, and makeTree empties them,
// so nothing worth keeping may lie there.
fs::path benchRoot() {
    const char* dir = std::getenv("QN_CLEANUP_BENCH_DIR");
    return dir ? fs::path(dir) : fs::temp_directory_path() / "qn-cleanup-bench";
}

// A fresh tree of kFiles small files with committed rows on location root/Sorvane4 (key 1).
std::string makeTree(const fs::path& root) {
    // The database lies under root as well, so an earlier run's rows disappear together with its
    // files.
    fs::remove_all(root);
    fs::create_directories(root / "qndb");
    const std::string db = (root / "qndb" / "qnnvr.db").string();
    const std::string location = (root / "Sorvane4").string();
    // The library creates the schema and is closed again before the plain SQLite connection fills
    // the tables.
    QNLib::DB::Database::create(db);
    QNLib::DB::Database::close();
    sqlite3* handle = nullptr;
    sqlite3_open(db.c_str(), &handle);
    // One transaction holds all the inserts; otherwise each of the 100000 rows would be a commit
    // of its own.
    sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* path = nullptr;
    sqlite3_prepare_v2(handle, "INSERT INTO PATHS (ID, PATH) VALUES (1, ?1)", -1, &path, nullptr);
    sqlite3_bind_text(path, 1, location.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(path);
    sqlite3_finalize(path);
    sqlite3_exec(handle, "INSERT INTO LOCATIONS (PATH_KEY, ENABLED) VALUES (1, 1)", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* row = nullptr;
    sqlite3_prepare_v2(handle,
                       "INSERT INTO FILES (CHANNEL_KEY, PATH_KEY, FOLDER, START, END, SIZE, FLAGS)"
                       " VALUES (1, 1, ?1, ?2, ?3, 512, 0)",
                       -1, &row, nullptr);
    const std::string bytes(512, 'v');
    std::string lastFolder;
    for (int i = 0; i < kFiles; ++i) {
        const uint64_t start = kStart + static_cast<uint64_t>(i) * 60 * kSecond;
        const std::string folder = QNLib::Storage::recordingFolder(location, 1, start);
        // Segments come in time order, so those sharing a folder are neighbours and comparing with
        // the last folder is enough to create each one once.
        if (folder != lastFolder) fs::create_directories(folder);
        lastFolder = folder;
        const std::string file = folder + "/" + QNLib::Storage::recordingFileName(start);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, bytes.data(), bytes.size());
            ::close(fd);
        }
        // SQLite takes its own copy, because the binding outlives this pass's folder string:
        // sqlite3_reset does not clear bindings.
        sqlite3_bind_text(row, 1, folder.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(row, 2, static_cast<sqlite3_int64>(start));
        // END equals the next row's START: row 0 runs from kStart to kStart + 600000000 ticks,
        // where row 1 begins.
        sqlite3_bind_int64(row, 3, static_cast<sqlite3_int64>(start + 60 * kSecond));
        sqlite3_step(row);
        // A stepped statement has to be reset before new values can be bound to it.
        sqlite3_reset(row);
    }
    sqlite3_finalize(row);
    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(handle);
    return db;
}

void BM_Cleanup(benchmark::State& state) {
    const fs::path root = benchRoot() / "ours";
    int64_t longest = 0, deleted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string db = makeTree(root);
        QNLib::DB::Database::create(db);
        QNLib::AutoContainer cameras = QNLib::Container::create();
        QNLib::Container* camera = cameras->addNewChild();
        // Matches CHANNEL_KEY 1 in the rows that makeTree wrote.
        camera->setParamInt(QNLib::Id, 1);
        camera->setParamInt(QNLib::Duration, 1);
        // A context whose run() has returned for lack of work stays stopped, so each pass gets a
        // new one.
        auto loop = std::make_shared<boost::asio::io_context>();
        auto manager =
            std::make_shared<QNLib::Recorder::VideoFolderManager>(cameras, loop, "Sorvane4", root.string());
        // With the clock fixed, the age of the recordings does not depend on the day the benchmark
        // runs.
        manager->setClock([] { return kNow; });
        manager->setInUseCheck(nullptr);
        manager->loadLocations();
        state.ResumeTiming();
        manager->periodicStorageCleanup();
        // Returns once the loop has no work left, so the timed part includes every batch queued on
        // it.
        loop->run();
        state.PauseTiming();
        // Both figures have to be read before the manager is released.
        longest = manager->longestBatchMicros();
        deleted = manager->cleanupDeletedFiles();
        manager.reset();
        cameras->releaseChildren(true);
        QNLib::DB::Database::close();
        // The timer must be running again when the pass ends, as the library stops it itself.
        state.ResumeTiming();
    }
    state.counters["files"] = static_cast<double>(deleted);
    state.counters["longest_batch_ms"] = static_cast<double>(longest) / 1000.0;
}
BENCHMARK(BM_Cleanup)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cleanup_Peer(benchmark::State& state) {
    const fs::path root = benchRoot() / "peer";
    for (auto _ : state) {
        state.PauseTiming();
        const std::string db = makeTree(root);
        const std::string find =
            "find '" + (root / "Sorvane4" / "qn_storage" / "qnvideo").string() + "' -name '*.mov' -delete";
        const std::string sql = "sqlite3 '" + db + "' 'PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; " +
                                "DELETE FROM FILES WHERE CHANNEL_KEY = 1 AND END < " +
                                std::to_string(kNow - kDay) + ";' > /dev/null";
        state.ResumeTiming();
        // Files go first, then rows; if find fails, the DELETE is not started. The time includes
        // launching the shells and both programs.
        if (std::system(find.c_str()) != 0 || std::system(sql.c_str()) != 0)
            state.SkipWithError("peer failed");
    }
}
// Wall time is needed here: the work happens in child processes, which this process's own CPU time
// would not show.
BENCHMARK(BM_Cleanup_Peer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
