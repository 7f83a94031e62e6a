// The two hot recording queries on FILES with 10^5 rows (10 channels, 60 s segments, about 6.9
// days each): listFiles of one channel and one day, and getChannelSizeSince, each beside the same
// SELECT run by SQLite directly on a connection of its own (the _Peer figures). bench/db.sh times
// the same SELECTs in the sqlite3 program. The database is kept in $QN_DB_BENCH_FILE (default
// /tmp/qn-db-bench/qnnvr.db) for that script.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"

namespace {

constexpr uint64_t kDay0 = 130646304000000000;  // 2015-01-02 00:00 UTC, the first segment's start
constexpr uint64_t kDay = 864'000'000'000;
constexpr uint64_t kFrom = kDay0 + 2 * kDay, kTo = kDay0 + 3 * kDay;  // the third day
constexpr uint64_t kSizeSince = kDay0 + 4 * kDay;
constexpr int kChannel = 3;
constexpr int64_t kRows = 100000;

// Every file is 60 s long, so the lower bound of START is "from" minus 60 s, as the layer keeps it.
constexpr const char* kListSql =
    "SELECT ID, CHANNEL_KEY, PATH_KEY, FOLDER, START, END, SIZE, FLAGS FROM FILES WHERE CHANNEL_KEY = ?1"
    " AND START >= ?2 AND START < ?3 AND END > ?4 AND (FLAGS & 2) = 0 ORDER BY START";
constexpr const char* kSizeSql =
    "SELECT COALESCE(SUM(SIZE), 0) FROM FILES WHERE CHANNEL_KEY = ?1 AND END > ?2 AND (FLAGS & 2) = 0";

std::string benchFile() {
    if (const char* path = std::getenv("QN_DB_BENCH_FILE")) return path;
    return (std::filesystem::temp_directory_path() / "qn-db-bench" / "qnnvr.db").string();
}

// Creates the database once: the schema by our layer, the rows by one INSERT ... SELECT.
const std::string& database() {
    static const std::string path = [] {
        const std::string file = benchFile();
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::filesystem::remove(file);
        if (QNLib::DB::Database::create(file) != 0) std::abort();
        QNLib::DB::Database::close();
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        const std::string fill =
            "BEGIN; INSERT INTO PATHS (PATH) VALUES ('/srv/video/Sorvane4');"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kRows - 1) +
            ")"
            " INSERT INTO FILES (CHANNEL_KEY, PATH_KEY, FOLDER, START, END, SIZE, FLAGS)"
            " SELECT i % 10 + 1, 1, '/srv/video/Sorvane4/qn_storage/qnvideo/cam__' || (i % 10 + 1) || "
            "'/day__2015010'"
            " || (2 + i / 14400), " +
            std::to_string(kDay0) + " + (i / 10) * 600000000, " + std::to_string(kDay0) +
            " + (i / 10 + 1) * 600000000, 30000000 + i % 1000, (i / 10) % 7 = 0 FROM n; COMMIT;";
        if (sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        sqlite3_close(db);
        if (QNLib::DB::Database::create(file) != 0) std::abort();
        return file;
    }();
    return path;
}

static void BM_ListFilesDay(benchmark::State& state) {
    database();
    std::vector<QNLib::DB::FileRecord> files;
    for (auto _ : state) {
        QNLib::DB::RecFileDB::listFiles(kChannel, kFrom, kTo, 0, files);
        benchmark::DoNotOptimize(files.data());
    }
    state.counters["rows"] = static_cast<double>(files.size());
}

static void BM_ListFilesDay_Peer(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v3(db, kListSql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    size_t rows = 0;
    for (auto _ : state) {
        sqlite3_bind_int(stmt, 1, kChannel);
        sqlite3_bind_int64(stmt, 2, static_cast<int64_t>(kFrom - 600000000));
        sqlite3_bind_int64(stmt, 3, static_cast<int64_t>(kTo));
        sqlite3_bind_int64(stmt, 4, static_cast<int64_t>(kFrom));
        rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int column = 0; column < 8; ++column)
                if (column == 3)
                    benchmark::DoNotOptimize(sqlite3_column_text(stmt, column));
                else
                    benchmark::DoNotOptimize(sqlite3_column_int64(stmt, column));
            ++rows;
        }
        sqlite3_reset(stmt);
    }
    state.counters["rows"] = static_cast<double>(rows);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

static void BM_ChannelSizeSince(benchmark::State& state) {
    database();
    for (auto _ : state)
        benchmark::DoNotOptimize(QNLib::DB::RecFileDB::getChannelSizeSince(kChannel, kSizeSince));
}

static void BM_ChannelSizeSince_Peer(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v3(db, kSizeSql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    for (auto _ : state) {
        sqlite3_bind_int(stmt, 1, kChannel);
        sqlite3_bind_int64(stmt, 2, static_cast<int64_t>(kSizeSince));
        if (sqlite3_step(stmt) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

BENCHMARK(BM_ListFilesDay);
BENCHMARK(BM_ListFilesDay_Peer);
BENCHMARK(BM_ChannelSizeSince);
BENCHMARK(BM_ChannelSizeSince_Peer);

}  // namespace
