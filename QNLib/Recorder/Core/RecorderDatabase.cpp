// Opening the recording database with its backup: the backup is refreshed from a main file that
// opens, the backup stands in for one that does not, and files that open neither way are kept
// aside, never deleted.
#include <algorithm>
#include <cstdio>

#include <boost/filesystem.hpp>

#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/Recorder/Core/DataFiles.h"
#include "QNLib/Recorder/Core/Recorder.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Recorder {

namespace fs = boost::filesystem;

namespace {

const std::vector<std::string> kCompanions{"-journal", "-wal"};
// What goes aside with a database: its companions, and the shared-memory index that a process
// still holding the old file keeps using.
const std::vector<std::string> kAside{"-journal", "-wal", "-shm"};
constexpr const char* kStaged = ".new";

// The database file with its companions and the files SQLite makes beside it.
std::vector<std::string> databaseFiles(const std::string& path) {
    return {path, path + "-journal", path + "-wal", path + "-shm"};
}

// A copy of a database and its companions under temporary names beside target, renamed into
// place by commit; what is not committed is removed.
class StagedCopy {
public:
    StagedCopy(std::string source, std::string target)
        : source_(std::move(source)), target_(std::move(target)) {}
    ~StagedCopy() { discard(); }

    boost::system::error_code make() {
        for (const std::string& suffix : std::vector<std::string>{"", kCompanions[0], kCompanions[1]}) {
            const std::string from = source_ + suffix;
            if (DataFiles::regularFileSize(from) < 0) continue;
            const std::string staged = target_ + suffix + kStaged;
            staged_.push_back(staged);
            if (boost::system::error_code ec = DataFiles::copyDurably(from, staged)) {
                failed_ = from;
                return ec;
            }
            copied_.push_back(suffix);
        }
        return {};
    }
    const std::string& failedSource() const { return failed_; }

    // Companions first, the main file last: a target companion the source lacks is removed, so
    // no old "-wal" is ever applied to the new file.
    boost::system::error_code commit() {
        for (const std::string& suffix : kCompanions)
            if (std::find(copied_.begin(), copied_.end(), suffix) == copied_.end())
                std::remove((target_ + suffix).c_str());
        for (auto it = copied_.rbegin(); it != copied_.rend(); ++it) {
            const std::string staged = target_ + *it + kStaged;
            if (::rename(staged.c_str(), (target_ + *it).c_str()) != 0)
                return {errno, boost::system::system_category()};
        }
        staged_.clear();
        DataFiles::syncFolder(fs::path(target_).parent_path().string());
        return {};
    }
    void discard() {
        for (const std::string& staged : staged_) std::remove(staged.c_str());
        staged_.clear();
    }

private:
    std::string source_, target_, failed_;
    std::vector<std::string> staged_;
    std::vector<std::string> copied_;
};

int openFile(const std::string& path) {
    DataFiles::makePrivate(databaseFiles(path));
    const int rc = DB::Database::create(path);
    if (rc == 0) DataFiles::makePrivate(databaseFiles(path));
    return rc;
}

// Logged, and so written to the console: the person starting the recorder must hear of it.
void tell(const std::string& what, const std::string& detail) {
    logErrorString(__FILE__, __LINE__, what, detail.c_str());
}

// The backup, which opened, copied over the main file, which did not (kept aside); the main file
// is then the database. False (logged) when any step fails.
bool restoreFromBackup(const std::string& main, const std::string& backup, int mainError) {
    StagedCopy restore(backup, main);
    if (boost::system::error_code ec = restore.make()) {
        logErrorSystemMessage(__FILE__, __LINE__, "backup database not copied: " + restore.failedSource(),
                              ec);
        return false;
    }
    std::string aside;
    if (boost::system::error_code ec = DataFiles::moveAside(main, kAside, aside)) {
        logErrorSystemMessage(__FILE__, __LINE__, "database that did not open not moved aside: " + main, ec);
        return false;
    }
    if (!aside.empty())
        tell("database that did not open kept as " + aside, "error " + std::to_string(mainError));
    if (boost::system::error_code ec = restore.commit()) {
        logErrorSystemMessage(__FILE__, __LINE__, "backup database not copied to " + main, ec);
        return false;
    }
    if (int rc = openFile(main)) {
        logErrorStringCode(__FILE__, __LINE__, "database copied from the backup does not open", rc);
        return false;
    }
    return true;
}

}  // namespace

int Recorder::openDatabase(const std::string& databaseFolder) {
    if (boost::system::error_code ec = DataFiles::makeFolders(databaseFolder))
        logErrorSystemMessage(__FILE__, __LINE__, databaseFolder, ec);
    const std::string main = (fs::path(databaseFolder) / "qnnvr.db").string();
    const std::string backup = (fs::path(databaseFolder) / "qnnvr2.db").string();
    DB::Database::close();

    const long long mainSize = DataFiles::regularFileSize(main);
    logInfo(__FILE__, __LINE__, "database " + main, std::to_string(mainSize));
    int mainError = 0;
    if (mainSize > 0) {
        // The backup's new bytes are complete before create touches the main file; they take the
        // backup's name only once the main file opened.
        StagedCopy refresh(main, backup);
        const boost::system::error_code staged = refresh.make();
        if (staged)
            logErrorSystemMessage(__FILE__, __LINE__,
                                  "backup database not refreshed: " + refresh.failedSource(), staged);
        mainError = openFile(main);
        if (mainError == 0) {
            if (!staged)
                if (boost::system::error_code ec = refresh.commit())
                    logErrorSystemMessage(__FILE__, __LINE__, "backup database not refreshed: " + backup, ec);
            return 0;
        }
    } else {
        mainError = mainSize < 0 ? DB::kErrNotFound : DB::kErrCannotOpen;
    }

    const long long backupSize = DataFiles::regularFileSize(backup);
    int backupError = DB::kErrNotFound;
    if (backupSize > 0) {
        backupError = openFile(backup);
        if (backupError == 0) {
            logErrorStringCode(__FILE__, __LINE__, "falling back to the backup database " + backup,
                               static_cast<int>(std::min<long long>(backupSize, INT32_MAX)));
            DB::Database::close();
            if (restoreFromBackup(main, backup, mainError)) return 0;
            // The main file cannot take the backup's place: the backup itself is the database
            // until the next start tries again.
            tell("running on the backup database", backup);
            return openFile(backup);
        }
    }

    logInfoCode(__FILE__, __LINE__, "creating new database " + main, mainError);
    DB::Database::close();
    const std::pair<std::string, int> broken[] = {{main, mainError}, {backup, backupError}};
    for (const auto& [path, error] : broken) {
        std::string aside;
        if (boost::system::error_code ec = DataFiles::moveAside(path, kAside, aside)) {
            // Left in place, it would be replaced by a new, empty database: nothing starts.
            tell("database neither opened nor moved aside: " + path, ec.message());
            return DB::kErrCannotOpen;
        }
        if (!aside.empty())
            tell("database moved aside as " + aside,
                 "it did not open (error " + std::to_string(error) + "), a new one is made");
    }
    if (int rc = openFile(main)) {
        tell("database cannot be created: " + main, std::to_string(rc));
        return rc;
    }
    initDefaultVideoStorageFolder();
    return 0;
}

}  // namespace QNLib::Recorder
