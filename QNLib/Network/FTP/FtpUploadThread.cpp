// The upload queue, its worker and the history.
#include "QNLib/Network/FTP/FtpUploadThread.h"

#include <filesystem>
#include <system_error>

#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNFile.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::Network {
namespace {

const char* const kQueueFull = "FTP Upload Queue is Full";
const char* const kInternalError = "Internal Error";
const char* const kSourceUnreadable = "Could not open the source file.";
const char* const kServerError = "FTP Server Error: ";
const char* const kInvalidSettings = "Invalid FTP parameters.";

// Why the settings cannot be sent as FTP commands, or null; never their values.
const char* invalidSettings(const FtpSettings& s) {
    if (s.server.empty()) return "no server";
    if (breaksFtpCommand(s.server)) return "the server holds CR, LF or NUL";
    if (s.port < 1 || s.port > 65535) return "the port is not 1 to 65535";
    if (breaksFtpCommand(s.userName)) return "the user name holds CR, LF or NUL";
    if (breaksFtpCommand(s.password)) return "the password holds CR, LF or NUL";
    if (breaksFtpCommand(s.folder)) return "the folder holds CR, LF or NUL";
    if (breaksFtpCommand(s.recorderFolder)) return "the recorder folder holds CR, LF or NUL";
    return nullptr;
}

std::mutex& instanceMutex() {
    static std::mutex mutex;
    return mutex;
}

FtpUploadOptions& instanceOptions() {
    static FtpUploadOptions options;
    return options;
}

std::shared_ptr<FtpUploadThread>& instanceObject() {
    static std::shared_ptr<FtpUploadThread> object;
    return object;
}

}  // namespace

FtpUploadThread::FtpUploadThread(const FtpUploadOptions& options)
    : options_(options), worker_([this] { run(); }) {}

FtpUploadThread::~FtpUploadThread() {
    stop();
}

std::shared_ptr<FtpUploadThread> FtpUploadThread::instance() {
    std::lock_guard<std::mutex> lock(instanceMutex());
    auto& object = instanceObject();
    if (!object) object = std::make_shared<FtpUploadThread>(instanceOptions());
    return object;
}

bool FtpUploadThread::setInstanceOptions(const FtpUploadOptions& options) {
    std::lock_guard<std::mutex> lock(instanceMutex());
    if (instanceObject()) return false;
    instanceOptions() = options;
    return true;
}

void FtpUploadThread::setSettings(const FtpSettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
}

FtpSettings FtpUploadThread::getSettings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

int FtpUploadThread::addUpload(const FtpUploadItem& given) {
    FtpUploadItem item;
    item.path = given.path;
    item.startTime = given.startTime;
    item.endTime = given.endTime;
    item.camera = given.camera;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (settings_.server.empty()) return 0;
        item.id = ++counter_;
        if (!running_) {
            logErrorString(__FILE__, __LINE__,
                           "FTP upload refused, the upload thread is stopped: " + item.path, nullptr);
            return kFtpFailed;
        }
        if (queue_.size() < options_.queueLimit) {
            queue_.push_back(item);
            wake_.notify_one();
            return 0;
        }
    }
    logErrorString(__FILE__, __LINE__, std::string(kQueueFull) + ": " + item.path, nullptr);
    FtpHistoryEntry entry;
    static_cast<FtpUploadItem&>(entry) = item;
    entry.result = kFtpFailed;
    entry.errorMessage = kQueueFull;
    appendHistory(std::move(entry), false);
    return kFtpFailed;
}

void FtpUploadThread::addUpload(const OutputStreams::RecordingUploadItem& recording) {
    FtpUploadItem item;
    item.path = recording.path;
    item.startTime = recording.startTicks;
    item.endTime = recording.endTicks;
    item.camera = recording.camera;
    addUpload(item);
}

std::vector<FtpHistoryEntry> FtpUploadThread::getHistory() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<FtpHistoryEntry> list;
    list.reserve(queue_.size() + 1 + history_.size());
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
        FtpHistoryEntry entry;
        static_cast<FtpUploadItem&>(entry) = *it;
        entry.result = kFtpWaiting;
        list.push_back(std::move(entry));
    }
    if (!current_.path.empty()) {
        FtpHistoryEntry entry;
        static_cast<FtpUploadItem&>(entry) = current_;
        entry.result = kFtpSending;
        list.push_back(std::move(entry));
    }
    list.insert(list.end(), history_.rbegin(), history_.rend());
    return list;
}

size_t FtpUploadThread::queueSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

void FtpUploadThread::requestStop() {
    std::deque<FtpUploadItem> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    for (const FtpUploadItem& item : dropped)
        logErrorString(__FILE__, __LINE__, "FTP upload dropped at stop: " + item.path, nullptr);
}

void FtpUploadThread::stop() {
    std::lock_guard<std::mutex> stopping(stopMutex_);
    requestStop();
    if (worker_.joinable()) worker_.join();
}

void FtpUploadThread::run() {
    for (;;) {
        FtpUploadItem item;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return !queue_.empty() || !running_; });
            if (!running_) return;
            item = queue_.front();
            queue_.pop_front();
            current_ = item;
        }
        upload(std::move(item));
    }
}

void FtpUploadThread::upload(FtpUploadItem item) {
    const auto started = std::chrono::steady_clock::now();
    const FtpSettings settings = getSettings();
    if (const char* why = invalidSettings(settings)) {
        logErrorString(__FILE__, __LINE__, std::string("FTP upload not started: ") + why, item.path.c_str());
        fail(item, kFtpFailed, kInvalidSettings);
        return;
    }

    const std::string stamp = Util::ticksTo3339Z(item.startTime);
    const size_t t = stamp.find('T');
    if (t == std::string::npos || stamp.size() - t - 1 < 8) {
        logErrorString(__FILE__, __LINE__, "FTP upload: the start time has no date and time: " + item.path,
                       stamp.c_str());
        fail(item, kFtpFailed, kInternalError);
        return;
    }
    const std::string time = stamp.substr(t + 1);
    const std::string name =
        "time__" + time.substr(0, 2) + "_" + time.substr(3, 2) + "_" + time.substr(6, 2) + ".mov";

    // The file is read before the server is touched, so an unreadable one replaces nothing there.
    std::vector<uint8_t> bytes;
    std::error_code sizeError;
    const uintmax_t size = std::filesystem::file_size(item.path, sizeError);
    int read = kReadFileCannotOpen;
    if (!sizeError && size > options_.maxFileBytes)
        logErrorString(__FILE__, __LINE__, "FTP upload: the file is larger than the upload limit",
                       item.path.c_str());
    else
        read = readFile(item.path, bytes);
    if (read != 0) {
        fail(item, read, kSourceUnreadable);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_.bytes = bytes.size();
    }

    try {
        FtpSession session(options_.timeouts, &stopping_);
        session.connect(settings.server, static_cast<uint16_t>(settings.port));
        session.login(settings.userName, settings.password);
        if (settings.folder.empty()) {
            session.changeOrMakeDirectory("/");
        } else {
            try {
                session.changeOrMakeDirectory(settings.folder);
            } catch (const FtpRefusal& refused) {
                // Uploads go on below the folder the login put them in.
                logException(__FILE__, __LINE__, refused, "FTP base folder not entered");
            }
        }
        session.changeOrMakeDirectory(settings.recorderFolder);
        session.changeOrMakeDirectory("cam__" + std::to_string(item.camera));
        session.changeOrMakeDirectory("day__" + stamp.substr(0, t));
        session.setBinary();
        session.store(name, bytes.data(), bytes.size());

        FtpHistoryEntry entry;
        static_cast<FtpUploadItem&>(entry) = item;
        entry.bytes = bytes.size();
        entry.result = 0;
        entry.uploadDuration =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        appendHistory(std::move(entry), true);
        session.quit();
    } catch (const std::exception& error) {  // FtpError, or no memory for a command
        logExceptionString(__FILE__, __LINE__, error, "FTP upload failed: " + item.path);
        fail(item, kFtpFailed, kServerError + std::string(error.what()));
    }
}

void FtpUploadThread::fail(const FtpUploadItem& item, int result, const std::string& message) {
    FtpHistoryEntry entry;
    static_cast<FtpUploadItem&>(entry) = item;
    entry.bytes = 0;
    entry.result = result;
    entry.errorMessage = message;
    appendHistory(std::move(entry), true);
}

void FtpUploadThread::appendHistory(FtpHistoryEntry entry, bool clearCurrent) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!history_.empty() && history_.size() >= options_.historyLimit) history_.pop_front();
    history_.push_back(std::move(entry));
    if (clearCurrent) current_ = FtpUploadItem();
}

}  // namespace QNLib::Network
