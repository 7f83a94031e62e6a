// The recorder service thread: one std::thread that runs the process's shared event loop, with the
// recorder service built on it from a data folder. Started once per process by the headless
// program or the viewer.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QNLib/Service/NVRService.h"
#include "QNLib/Util/IProgramTerminator.h"
#include "QNLib/Util/IoService.h"

namespace QNLib {

// Hears how the service thread's start went.
class IRecServiceThreadDelegate {
public:
    // Once per start, on the service thread: 0 once the loop runs with the recorder started, or a
    // negative code and a one-line reason when the service could not be built (the thread then
    // ends).
    virtual void onRecServiceThreadStarted(int result, const std::string& reason) = 0;

protected:
    ~IRecServiceThreadDelegate() = default;
};

// start, stop, join and the readers are called from one thread, the starter's.
class QNRecServiceThread {
public:
    static constexpr const char* kApplicationName = "Sorvane4";
    static constexpr const char* kWebArchiveName = "web.zip";

    // The process's one instance.
    static QNRecServiceThread& singleton();

    QNRecServiceThread();
    // Stops a running thread.
    ~QNRecServiceThread();
    QNRecServiceThread(const QNRecServiceThread&) = delete;
    QNRecServiceThread& operator=(const QNRecServiceThread&) = delete;

    // The service record of a database folder: the configuration, database and storage folders
    // joined to it with one "/", the TLS folder as the folder text followed by "/ssl/".
    static NVRServiceParams makeParams(const std::string& databaseFolder, std::vector<uint8_t> webArchive);
    // The web archive beside the running program, or in <prefix>/share/vistrel/ of an installed
    // one (<prefix>/bin/vistrel-recorder) when none lies beside it.
    static std::string defaultWebArchivePath();
    // The file the thread reads the web archive from (before start); a missing or empty file
    // gives an empty archive.
    void setWebArchivePath(std::string path) { webArchivePath_ = std::move(path); }
    // The notification settings the record takes (before start); the defaults otherwise.
    void setNotificationSettings(const Network::MailSettings& mail, const Network::FtpTimeouts& ftp,
                                 const Server::APNSSettings& push) {
        notifications_.mail = mail;
        notifications_.ftpTimeouts = ftp;
        notifications_.push = push;
    }
    // Service record fields the thread passes on (before start): a demo camera's stream URL for a
    // fresh configuration, the token's shared-memory object name.
    void setDemoCameraUrl(std::string url) { demoCameraUrl_ = std::move(url); }
    void setLocalAccessObjectName(std::string name) { localAccessObjectName_ = std::move(name); }
    // The UDP camera search's probe target and listening port (before start).
    void setDiscoverySettings(const DiscoverySettings& settings) { discovery_ = settings; }
    // The RTSP server's setting (NVRServiceParams::rtspPort), before start.
    void setRtspPort(int port) { rtspPort_ = port; }
    // The FastCGI server's address and port (0: none) and the UNIX socket's path (empty: none)
    // and mode, as NVRServiceParams holds them.
    void setFastCgi(std::string address, int port) {
        fastCgiAddress_ = std::move(address);
        fastCgiPortSetting_ = port;
    }
    void setUnixSocket(std::string path, unsigned mode) {
        unixSocketPath_ = std::move(path);
        unixSocketMode_ = mode;
    }

    // -1 when a thread was started before (also one that has ended); else starts the thread and
    // returns 0. The video folder is kept, not used.
    int start(std::shared_ptr<IRecServiceThreadDelegate> delegate, const std::string& databaseFolder,
              const std::string& videoFolder);
    // Has the service stop the recorder and end the loop, and waits for the thread: 0, or -1 when
    // no loop ran (never started, a failed start, or stopped before).
    int stop();
    // Waits for the thread to end by itself (a terminate, a failed start): 0, or -1 without a
    // thread to wait for.
    int join();

    // How the service's terminate asked the program to end; none before the thread ended, or when
    // it ended otherwise (stop, a failed start).
    std::optional<Termination> termination() const;
    // The recorder's local access token, read once the loop runs; empty before.
    std::string localAccessToken() const;
    // The ports the service's HTTP and HTTPS servers bound, read once the loop runs; 0 before, and
    // for a server that does not exist.
    int httpPort() const;
    int httpsPort() const;
    // The RTSP server's bound port, read once the loop runs; 0 before and without one.
    int rtspPort() const;
    // Once the loop runs: the FastCGI server's port (0 without one), whether the UNIX-socket
    // server runs.
    int fastCgiPort() const;
    bool unixSocketOn() const;
    // The record the thread built at its start.
    NVRServiceParams params() const;

private:
    void threadProc();
    void report(int result, const std::string& reason);

    mutable std::mutex mutex_;  // guards what both threads touch: the record, the outcome
    std::string databaseFolder_;
    std::string videoFolder_;
    std::string webArchivePath_;
    NVRServiceParams notifications_;  // its notification settings only
    std::string demoCameraUrl_;
    std::string localAccessObjectName_ = kLocalAccessObjectName;
    DiscoverySettings discovery_;
    int rtspPort_ = NVRServiceParams::kRtspOff;
    std::string fastCgiAddress_ = "127.0.0.1";
    int fastCgiPortSetting_ = 0;
    std::string unixSocketPath_;
    unsigned unixSocketMode_ = 0600;
    std::shared_ptr<IRecServiceThreadDelegate> delegate_;
    BoostIoServicePtr loop_;
    std::shared_ptr<NVRService> service_;  // service thread only
    std::thread thread_;
    bool started_ = false;
    bool loopRan_ = false;
    NVRServiceParams params_;
    std::string localAccessToken_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
    int boundRtspPort_ = 0;
    int fastCgiPort_ = 0;
    bool unixSocketOn_ = false;
    std::optional<Termination> termination_;
};

}  // namespace QNLib
