// One 256 MiB segment uploaded on loopback by the FTP upload thread, beside `curl -T` of the same
// file to the same server: vsftpd (anonymous, into a writable folder) when run as root, otherwise
// pyftpdlib (tests/notify/ftp_peers.py). The file is made here (in /dev/shm unless QN_FTP_BENCH_DIR
// names a folder) and removed at the end with the server's copies.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QNLib/Network/FTP/FtpSession.h"
#include "QNLib/Network/FTP/FtpUploadThread.h"
#include "QNLib/Util/QNTime.h"

namespace {

namespace fs = std::filesystem;
using namespace QNLib::Network;

constexpr size_t kFileBytes = 256u << 20;

fs::path sourceDir() {
    const char* dir = std::getenv("QN_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::path(QN_SOURCE_DIR_FALLBACK);
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The server, the file and where each upload lands; made once, torn down at exit.
struct Fixture {
    fs::path dir;
    fs::path file;
    std::string server;  // "vsftpd" or "pyftpdlib"
    int port = 0;
    std::string user, password, folder;
    pid_t pid = -1;
    std::string error;

    Fixture() {
        const char* given = std::getenv("QN_FTP_BENCH_DIR");
        // In memory where possible: the file, the server's copies and the disk's free space stay apart.
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        dir = given ? fs::path(given) : base / ("qn-ftp-bench-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "segment.mov";
        std::mt19937_64 random(1);
        std::vector<uint64_t> chunk((1u << 20) / sizeof(uint64_t));
        std::ofstream out(file, std::ios::binary);
        for (size_t done = 0; done < kFileBytes; done += chunk.size() * sizeof(uint64_t)) {
            for (auto& v : chunk) v = random();
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(chunk.size() * 8));
        }
        out.close();
        if (::geteuid() == 0 && fs::exists("/usr/sbin/vsftpd"))
            startVsftpd();
        else
            startPyftpd();
    }

    ~Fixture() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    void startVsftpd() {
        server = "vsftpd";
        const fs::path root = dir / "anon";
        fs::create_directories(root / "incoming");
        fs::create_directories(dir / "empty");
        ::chmod(root.c_str(), 0555);
        std::system(("chown ftp:ftp '" + (root / "incoming").string() + "'").c_str());
        port = freePort();
        const int pasv = freePort();
        std::ofstream(dir / "vsftpd.conf")
            << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
            << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\n"
               "anon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nanon_root="
            << root.string() << "\npasv_min_port=" << pasv << "\npasv_max_port=" << pasv + 20
            << "\nseccomp_sandbox=NO\nsecure_chroot_dir=" << (dir / "empty").string()
            << "\nxferlog_enable=NO\n";
        pid = ::fork();
        if (pid == 0) {
            const std::string conf = (dir / "vsftpd.conf").string();
            ::execl("/usr/sbin/vsftpd", "vsftpd", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        user = "anonymous";
        password = "bench@localhost";
        folder = "incoming";
        // It prints nothing when it listens: wait until a session logs in.
        for (int i = 0; i < 100; ++i) {
            try {
                FtpSession session(FtpTimeouts{});
                session.connect("127.0.0.1", static_cast<uint16_t>(port));
                session.quit();
                return;
            } catch (const FtpError&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        error = "vsftpd did not start";
    }

    void startPyftpd() {
        server = "pyftpdlib";
        user = "bench";
        password = "bench-password";
        fs::create_directories(dir / "home");
        int out[2];
        if (::pipe(out) != 0) {
            error = "pipe";
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            const std::string script = (sourceDir() / "tests/notify/ftp_peers.py").string();
            const std::string home = (dir / "home").string();
            ::execl("/usr/bin/python3", "python3", script.c_str(), "pyftpd", home.c_str(), user.c_str(),
                    password.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* lines = ::fdopen(out[0], "r");
        char line[256] = {};
        if (!std::fgets(line, sizeof line, lines) || std::sscanf(line, "READY %d", &port) != 1)
            error = "pyftpdlib did not start";
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

long peakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_FtpUpload(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    FtpUploadThread thread;
    FtpSettings settings{"127.0.0.1", f.port, f.user, f.password, f.folder, "rec__Bench"};
    thread.setSettings(settings);
    const long before = peakRssKiB();
    int id = 0;
    for (auto _ : state) {
        FtpUploadItem item;
        item.path = f.file.string();
        item.camera = 1;
        item.startTime = QNLib::Util::Time::from3339("2024-01-02T03:04:05Z").getTicks();
        thread.addUpload(item);
        ++id;
        for (;;) {
            const auto history = thread.getHistory();
            if (!history.empty() && history.front().id == id && history.front().result <= 0) {
                if (history.front().result != 0) state.SkipWithError(history.front().errorMessage.c_str());
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    state.counters["peak_rss_MiB"] = static_cast<double>(peakRssKiB()) / 1024.0;
    state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024.0;
    state.SetLabel(f.server);
}

void BM_FtpUpload_Peer(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const std::string target = "ftp://127.0.0.1:" + std::to_string(f.port) + "/" +
                               (f.folder.empty() ? "" : f.folder + "/") + "curl.mov";
    const std::string command = "curl -s -S --ftp-pasv -u '" + f.user + ":" + f.password + "' -T '" +
                                f.file.string() + "' '" + target + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    state.SetLabel(f.server);
}

BENCHMARK(BM_FtpUpload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FtpUpload_Peer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
