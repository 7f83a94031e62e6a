// The recorder's entry point: the headless network video recorder in the foreground. It records
// until SIGINT, SIGTERM or SIGQUIT and then exits with status 0; when the recorder asks for a
// restart (new ports, imported files) it starts itself again with the same arguments.
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>
#include <boost/filesystem.hpp>

#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"
#include "QNLib/Network/Discovery/CameraDiscoveryManager.h"
#include "QNLib/Util/Logger.h"
#include "QNLibOS/Linux/Service/ProgramRestart.h"
#include "QNLibOS/Linux/Service/QNRecServiceThread.h"

namespace {

// Exit codes besides 0 (ended by a signal).
constexpr int kExitUsage = 2;
constexpr int kExitDataFolder = 3;
constexpr int kExitRecorder = 4;
constexpr int kExitLoop = 5;
constexpr int kExitRestart = 6;

constexpr const char* kUsage =
    "usage: vistrel-recorder [--data-folder DIR] [--log-folder DIR] [--web-archive FILE] [OPTION...]\n"
    "  --help              prints this text\n"
    "  --data-folder DIR   where qn_storage (configuration, database, recordings), ssl/ (the HTTPS\n"
    "                      key and certificate) and log/ live; default: $HOME\n"
    "  --log-folder DIR    the folder of error.log (old.log: the last run's); default:\n"
    "                      $VISTREL_LOG_DIR, else log/ in the data folder\n"
    "  --log-level LEVEL   error, warning, info (the default) or debug (also the RTSP exchanges\n"
    "                      with the cameras, in the log file only)\n"
    "  --web-archive FILE  the web front end's ZIP archive; default: web.zip beside the program\n"
    "  --demo-camera URL   on a fresh configuration only: adds one Generic RTSP camera streaming URL\n"
    "  --token-object NAME the shared-memory object of the local access token (for tests run side\n"
    "                      by side); default: the one the viewer reads\n"
    "camera search (the UDP search protocol):\n"
    "  --probe-target ADDRESS:PORT  where the probe goes (IPv6 in brackets); default\n"
    "                      255.255.255.255:10000, the local network's broadcast\n"
    "  --probe-listen-port PORT     the port replies come back to (0: a free one); default 10000\n"
    "  --rtsp-port auto|PORT  serves the cameras' live H.264 video to RTSP players; auto: the HTTPS\n"
    "                      port + 1 (HTTP + 1 without HTTPS); default: off. Players sign in with\n"
    "                      Basic credentials, which travel unencrypted\n"
    "the API behind a web server and for local programs (all off by default):\n"
    "  --fastcgi-port PORT    FastCGI (responder) on PORT, for a web server in front\n"
    "  --fastcgi-address ADDR the address FastCGI listens on; default 127.0.0.1\n"
    "  --unix-socket PATH     HTTP on the UNIX socket file PATH (at most 107 bytes)\n"
    "  --unix-socket-mode OCT the socket file's permissions, in octal; default 600\n"
    "mail (the motion e-mails and the test mail):\n"
    "  --mail-connect-timeout S, --mail-reply-timeout S   seconds; defaults 30 and 60\n"
    "  --mail-queue N      mails waiting at most; default 100\n"
    "  --mail-ca-file FILE PEM certificates trusted beside the system's\n"
    "  --mail-accept-unverified-certificates   also servers whose certificate fails the check\n"
    "  --mail-allow-unencrypted-login          log in without STARTTLS when the server has none\n"
    "FTP uploads (the password travels unencrypted):\n"
    "  --ftp-connect-timeout S, --ftp-reply-timeout S, --ftp-data-timeout S   defaults 30, 60, 60\n"
    "push notifications:\n"
    "  --push-gateway HOST[:PORT]  the gateway (port 2195 by default); none: push is off\n"
    "  --push-ca-file FILE         PEM certificates trusted beside the system's\n"
    "  --push-certificate FILE     PEM file with the client certificate and its private key\n"
    "  --push-pass-phrase-file FILE  the first line is the private key's pass phrase\n";

struct Options {
    bool help = false;
    std::string dataFolder;
    std::string logFolder;
    QNLib::LogLevel logLevel = QNLib::Logger::kDefaultLevel;
    std::optional<std::string> webArchive;
    QNLib::Network::MailSettings mail;
    QNLib::Network::FtpTimeouts ftp;
    QNLib::Server::APNSSettings push;
    std::string demoCamera;
    std::string tokenObject;
    QNLib::DiscoverySettings discovery;
    int rtspPort = QNLib::NVRServiceParams::kRtspOff;
    std::string fastCgiAddress = "127.0.0.1";
    int fastCgiPort = 0;
    std::string unixSocket;
    unsigned unixSocketMode = 0600;
};

// The options of the servers in front of the API; false with the reason when one does not read.
bool readFrontEnds(const std::string& port, const std::string& address, const std::string& mode, Options& out,
                   std::string& reason) {
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) < 1 || std::stoi(port) > 65535) {
            reason = "--fastcgi-port takes a port from 1 to 65535";
            return false;
        }
        out.fastCgiPort = std::stoi(port);
    }
    if (!address.empty()) {
        boost::system::error_code ec;
        boost::asio::ip::make_address(address, ec);
        if (ec) {
            reason = "--fastcgi-address takes an IPv4 or IPv6 address";
            return false;
        }
        out.fastCgiAddress = address;
    }
    if (!mode.empty()) {
        if (mode.size() > 4 || mode.find_first_not_of("01234567") != std::string::npos) {
            reason = "--unix-socket-mode takes octal permissions such as 600 or 660";
            return false;
        }
        out.unixSocketMode = static_cast<unsigned>(std::stoul(mode, nullptr, 8)) & 0777;
    }
    return true;
}

// A whole number of seconds from 1 to one day.
bool readSeconds(const std::string& text, std::chrono::milliseconds& out) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int seconds = std::stoi(text);
    if (seconds < 1 || seconds > 86400) return false;
    out = std::chrono::seconds(seconds);
    return true;
}

// The first line of the file; false when it cannot be read.
bool readFirstLine(const std::string& path, std::string& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, out);
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return true;
}

void fail(const std::string& reason) {
    std::fprintf(stderr, "vistrel-recorder: %s\n", reason.c_str());
}

// false with the reason when the arguments do not read.
bool parseOptions(int argc, char** argv, Options& out, std::string& reason) {
    std::map<std::string_view, std::chrono::milliseconds*> durations = {
        {"--mail-connect-timeout", &out.mail.connectTimeout},
        {"--mail-reply-timeout", &out.mail.replyTimeout},
        {"--ftp-connect-timeout", &out.ftp.connect},
        {"--ftp-reply-timeout", &out.ftp.reply},
        {"--ftp-data-timeout", &out.ftp.data}};
    std::map<std::string_view, bool*> flags = {
        {"--mail-accept-unverified-certificates", &out.mail.acceptUnverifiedCertificates},
        {"--mail-allow-unencrypted-login", &out.mail.allowUnencryptedLogin}};
    std::map<std::string_view, std::string*> texts = {{"--mail-ca-file", &out.mail.caFile},
                                                      {"--push-gateway", &out.push.gateway},
                                                      {"--push-ca-file", &out.push.caFile},
                                                      {"--push-certificate", &out.push.certificateFile}};
    std::string queue, passPhraseFile, fastCgiPort, fastCgiAddress, socketMode, rtspPort, probeTarget,
        probeListenPort, logLevel;
    texts["--log-level"] = &logLevel;
    texts["--mail-queue"] = &queue;
    texts["--fastcgi-port"] = &fastCgiPort;
    texts["--fastcgi-address"] = &fastCgiAddress;
    texts["--unix-socket"] = &out.unixSocket;
    texts["--unix-socket-mode"] = &socketMode;
    texts["--probe-target"] = &probeTarget;
    texts["--probe-listen-port"] = &probeListenPort;
    texts["--push-pass-phrase-file"] = &passPhraseFile;
    texts["--rtsp-port"] = &rtspPort;
    std::map<std::string_view, std::string> seconds;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        std::string* value = nullptr;
        if (option == "--help") {
            out.help = true;
            return true;
        }
        if (auto flag = flags.find(option); flag != flags.end()) {
            *flag->second = true;
            continue;
        }
        if (auto text = texts.find(option); text != texts.end()) {
            value = text->second;
        } else if (durations.count(option)) {
            value = &seconds[option];
        } else if (option == "--data-folder") {
            value = &out.dataFolder;
        } else if (option == "--log-folder") {
            value = &out.logFolder;
        } else if (option == "--demo-camera") {
            value = &out.demoCamera;
        } else if (option == "--token-object") {
            value = &out.tokenObject;
        } else if (option == "--web-archive") {
            out.webArchive.emplace();
            value = &*out.webArchive;
        } else {
            reason = "unknown option " + std::string(option);
            return false;
        }
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            reason = std::string(option) + " needs a value";
            return false;
        }
        *value = argv[++i];
    }
    for (const auto& [option, text] : seconds)
        if (!readSeconds(text, *durations[option])) {
            reason = std::string(option) + " takes whole seconds from 1 to 86400";
            return false;
        }
    if (!logLevel.empty() && !QNLib::parseLogLevel(logLevel, out.logLevel)) {
        reason = "--log-level takes error, warning, info or debug, not " + logLevel;
        return false;
    }
    if (!queue.empty()) {
        if (queue.size() > 6 || queue.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(queue) < 1) {
            reason = "--mail-queue takes a whole number from 1 to 999999";
            return false;
        }
        out.mail.maxWaiting = static_cast<size_t>(std::stoi(queue));
    }
    if (!probeTarget.empty() && !QNLib::parseProbeTarget(probeTarget, out.discovery.probeTarget)) {
        reason = "--probe-target takes ADDRESS:PORT (an IPv6 address in brackets), not " + probeTarget;
        return false;
    }
    if (!probeListenPort.empty() && !QNLib::parseListenPort(probeListenPort, out.discovery.listenPort)) {
        reason = "--probe-listen-port takes a port from 0 to 65535, not " + probeListenPort;
        return false;
    }
    if (rtspPort == "auto") {
        out.rtspPort = QNLib::NVRServiceParams::kRtspAuto;
    } else if (!rtspPort.empty()) {
        if (rtspPort.size() > 5 || rtspPort.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(rtspPort) < 1 || std::stoi(rtspPort) > 65535) {
            reason = "--rtsp-port takes auto or a port from 1 to 65535";
            return false;
        }
        out.rtspPort = std::stoi(rtspPort);
    }
    if (!readFrontEnds(fastCgiPort, fastCgiAddress, socketMode, out, reason)) return false;
    if (!passPhraseFile.empty() && !readFirstLine(passPhraseFile, out.push.passPhrase)) {
        reason = "cannot read the pass phrase file " + passPhraseFile;
        return false;
    }
    return true;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return ".";
}

// --log-folder, else $VISTREL_LOG_DIR, else log/ in the data folder.
std::string logFolderFor(const std::string& option, const std::string& dataFolder) {
    if (!option.empty()) return option;
    if (const char* env = std::getenv("VISTREL_LOG_DIR"); env && *env) return env;
    return (boost::filesystem::path(dataFolder) / "log").string();
}

// The data folder exists (made when missing) and can hold files; else the reason.
bool usableFolder(const std::string& folder, std::string& reason) {
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    if (!fs::exists(folder, ec) && !fs::create_directories(folder, ec) && ec) {
        reason = "cannot create the data folder " + folder + ": " + ec.message();
        return false;
    }
    if (!fs::is_directory(folder, ec)) {
        reason = "the data folder " + folder + " is not a folder";
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        reason = "the data folder " + folder + " is not writable";
        return false;
    }
    return true;
}

// Waits on the main thread for the service thread's start to be reported.
class StartOutcome : public QNLib::IRecServiceThreadDelegate {
public:
    void onRecServiceThreadStarted(int result, const std::string& reason) override {
        const std::lock_guard lock(mutex_);
        result_ = result;
        reason_ = reason;
        changed_.notify_all();
    }
    int wait(std::string& reason) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return result_.has_value(); });
        reason = reason_;
        return *result_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<int> result_;
    std::string reason_;
};

}  // namespace

int main(int argc, char** argv) {
    // The device-type registry takes no lock: every type is entered before any thread starts.
    QNLib::registerDeviceTypes();

    Options options;
    std::string reason;
    if (!parseOptions(argc, argv, options, reason)) {
        fail(reason);
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    QNLib::Logger::setLevel(options.logLevel);
    const std::string dataFolder = options.dataFolder.empty() ? homeFolder() : options.dataFolder;
    if (!usableFolder(dataFolder, reason)) {
        fail(reason);
        return kExitDataFolder;
    }
    // The log lies in the data folder unless told otherwise, so that two recorders on this
    // computer never write one file.
    QNLib::Logger::setLogFolder(logFolderFor(options.logFolder, dataFolder));

    std::printf("Vistrel recorder: network video recorder for IP cameras, data folder %s\n",
                dataFolder.c_str());
    std::fflush(stdout);

    QNLib::QNRecServiceThread& service = QNLib::QNRecServiceThread::singleton();
    if (options.webArchive) service.setWebArchivePath(*options.webArchive);
    service.setNotificationSettings(options.mail, options.ftp, options.push);
    service.setDemoCameraUrl(options.demoCamera);
    if (!options.tokenObject.empty()) service.setLocalAccessObjectName(options.tokenObject);
    service.setDiscoverySettings(options.discovery);
    service.setRtspPort(options.rtspPort);
    service.setFastCgi(options.fastCgiAddress, options.fastCgiPort);
    service.setUnixSocket(options.unixSocket, options.unixSocketMode);
    auto outcome = std::make_shared<StartOutcome>();
    service.start(outcome, dataFolder, std::string());
    if (outcome->wait(reason) != 0) {
        service.join();
        fail(reason);
        return kExitRecorder;
    }
    // The token goes to the terminal only: the log never holds it.
    const int httpPort = service.httpPort();
    const int httpsPort = service.httpsPort();
    std::printf("web front end: http://127.0.0.1:%d/qn/\n", httpPort);
    if (httpsPort != 0) std::printf("web front end: https://127.0.0.1:%d/qn/\n", httpsPort);
    if (const int rtspPort = service.rtspPort(); rtspPort != 0)
        std::printf(
            "RTSP live video (H.264 cameras; the password travels unencrypted): "
            "rtsp://HOST:%d/qnnvr/live/ID\n",
            rtspPort);
    if (options.fastCgiPort != 0) {
        if (service.fastCgiPort() != 0) {
            std::printf("FastCGI: %s port %d\n", options.fastCgiAddress.c_str(), service.fastCgiPort());
        } else {
            std::printf("FastCGI: not started (see the error log)\n");
        }
    }
    if (!options.unixSocket.empty()) {
        std::printf("UNIX socket: %s%s\n", options.unixSocket.c_str(),
                    service.unixSocketOn() ? "" : " not started (see the error log)");
    }
    std::printf("sign in with any user name and the local access token as password: %s\n",
                service.localAccessToken().c_str());
    std::printf("recording\n");
    std::fflush(stdout);

    service.join();
    const std::optional<QNLib::Termination> how = service.termination();
    if (!how) {
        fail("the service loop ended without a signal (see the error log in " +
             QNLib::Logger::logFolder().string() + ")");
        return kExitLoop;
    }
    if (*how == QNLib::Termination::Restart) {
        QNLib::restartProgram(argv);
        fail("cannot start the program again");
        return kExitRestart;
    }
    return 0;
}
