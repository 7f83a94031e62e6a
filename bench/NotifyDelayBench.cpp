// The delay from a motion start to its notifications: a camera's event processor hears 20 motion
// starts, one after the other, and each one's mail (with its 640 x 480 picture, over verified
// STARTTLS and AUTH LOGIN) is timed to its arrival at aiosmtpd, its push frame to its arrival at
// the gateway stand-in (TLS with a client certificate). The peers (tests/notify/smtp_peer.py and
// push_gateway.py) stamp each arrival with the wall clock; openssl makes their test CA here.
// Beside the mail, Python's smtplib sends the same mail to the same server (bench/smtp_delay_client.py).
// bench/notify_delay.sh prints the medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "QNLib/Codecs/Video/TurboJpegEncoder.h"
#include "QNLib/Container/QNContainer.h"
#include "QNLib/Network/Mail/MailJob.h"
#include "QNLib/Network/Mail/MailSendingThread.h"
#include "QNLib/Recorder/Event.h"
#include "QNLib/Recorder/EventProcessor.h"
#include "QNLib/Server/APNS/APNSServer.h"
#include "QNLib/Server/APNS/ManagerAPNS.h"
#include "QNLib/Util/QNISave.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/ServiceThread.h"

namespace {

using namespace QNLib;
using Clock = std::chrono::system_clock;

namespace fs = std::filesystem;

// One run sends this many events, then as many smtplib mails, so the mail log ends with 40 stamps:
// indexes 0 to 19 belong to the event processor, 20 to 39 to the client.
constexpr int kEvents = 20;
const char kToken[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// The same pair goes to the mail peer through its environment, to the mail account and to the
// smtplib client, so a change here reaches all of them.
const char kMailUser[] = "alarm@vistrel.test";
const char kMailPassword[] = "Bench-4Kd9Qm2";

fs::path sourceDir() {
    const char* dir = std::getenv("QN_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::path(QN_SOURCE_DIR_FALLBACK);
}

// The port of the peer's "READY <port>" line in its output file; 0 when none came within 30 s.
int readyPort(const fs::path& output) {
    // 300 tries 100 ms apart make the 30 s. The file is opened afresh each time and read from the
    // top, so a file that does not exist yet only counts as a try without a result.
    for (int i = 0; i < 300; ++i) {
        std::ifstream in(output);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("READY ", 0) == 0) return std::atoi(line.c_str() + 6);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// The test CA, the server's certificate for 127.0.0.1 and the client's PEM file, and the two
// peers with their output in files; made once, torn down at exit.
struct Fixture {
    fs::path dir;
    std::vector<pid_t> pids;
    // 0 stands for a peer that never reported its port.
    int smtpPort = 0, pushPort = 0;
    // Empty means that the fixture can be used. The constructor reports failure only here, so this
    // has to be checked before the ports are used.
    std::string error;

    Fixture() {
        dir = fs::temp_directory_path() / ("qn-notify-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string d = dir.string();
        std::ofstream(dir / "ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
        const std::string quiet = " >/dev/null 2>&1";
        // The order matters: the third command signs the request of the second with the CA of the
        // first, and the fourth joins certificate and key into the client's PEM file. The first
        // failure ends the chain. The keys are not encrypted, so nothing stops to ask for a
        // passphrase.
        if (std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca-key.pem -out " + d +
                         "/ca.pem -days 2 -subj '/CN=Delay Bench CA'" + quiet)
                            .c_str()) != 0 ||
            std::system(("openssl req -newkey rsa:2048 -nodes -keyout " + d + "/key.pem -out " + d +
                         "/req.csr -subj /CN=localhost" + quiet)
                            .c_str()) != 0 ||
            std::system(("openssl x509 -req -in " + d + "/req.csr -CA " + d + "/ca.pem -CAkey " + d +
                         "/ca-key.pem -CAcreateserial -out " + d + "/cert.pem -days 2 -extfile " + d +
                         "/ext.cnf" + quiet)
                            .c_str()) != 0 ||
            std::system(("cat " + d + "/cert.pem " + d + "/key.pem > " + d + "/client.pem").c_str()) != 0) {
            error = "openssl could not make the certificates";
            return;
        }
        const std::string peers = (sourceDir() / "tests/notify").string();
        // Both peers are started before either is waited for, so their start-up times overlap.
        start({"/usr/bin/python3", peers + "/smtp_peer.py", "aiosmtpd", "--cert", d + "/cert.pem", "--key",
               d + "/key.pem"},
              dir / "smtp.out");
        start({"/usr/bin/python3", peers + "/push_gateway.py", "--cert", d + "/cert.pem", "--key",
               d + "/key.pem", "--ca", d + "/ca.pem", "--stamp"},
              dir / "push.out");
        smtpPort = readyPort(dir / "smtp.out");
        pushPort = readyPort(dir / "push.out");
        if (smtpPort == 0 || pushPort == 0) error = "a peer did not start (aiosmtpd missing?)";
    }

    // Each peer is waited for after its SIGTERM, so it has ended before its output directory is
    // removed, and no zombie stays behind.
    ~Fixture() {
        for (pid_t pid : pids) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        // The overload with an error code keeps remove_all from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Runs argv[0], which must be a full path as execv does not search PATH, with its standard
    // output in the file that readyPort() and stamps() read.
    void start(const std::vector<std::string>& argv, const fs::path& output) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::setenv("SMTP_PEER_USER", kMailUser, 1);
            ::setenv("SMTP_PEER_PASSWORD", kMailPassword, 1);
            // execv wants a null-terminated array of mutable pointers; they point into argv, which
            // lives until the process image is replaced. If execv returns it has failed, and _exit
            // ends the child without running the exit handlers it inherited from the parent.
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        // A failed fork gives -1, which must stay out of the list: kill(-1) in the destructor
        // would signal every process the user may signal. The missing peer then shows up as port
        // 0.
        if (pid > 0) pids.push_back(pid);
    }
};

// The arrival stamps (seconds since 1970) that a peer printed after the marker, in order.
std::vector<double> stamps(const std::string& file, const std::string& marker) {
    // Takes at most one stamp per line and reads the whole file on every call, so index i is the
    // i-th arrival since the peer started. With the marker "AT ", the line "AT 1000.25" gives
    // 1000.25; strtod stops at the first character that is not part of the number.
    std::vector<double> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        out.push_back(std::strtod(line.c_str() + at + marker.size(), nullptr));
    }
    return out;
}

// Puts a local start time on the same scale as the peers' stamps, so that the two can be
// subtracted.
double secondsOf(Clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Sorts its own copy, so the caller's values stay in event order. The list must not be empty. With
// 20 values the result is the mean of those at indexes 9 and 10.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Gives the push manager the saver it is constructed with, but writes nothing and reports 0.
class NoSave : public QNISave {
public:
    int save() override { return 0; }
};

// A camera picture as the motion detector hands it over: RGB with detail for the encoder.
AutoVideoSample cameraPicture() {
    constexpr int width = 640, height = 480;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    // A fixed seed and wrapping unsigned arithmetic give the same picture on every run.
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The high bits of the noise are added to a ramp across x, a ramp down y and a
            // checkerboard of 40-pixel squares. The casts keep the low eight bits: 254 + 15 in the
            // first channel becomes 13.
            noise = noise * 1664525u + 1013904223u;
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / width + (noise >> 28));
            p[1] = static_cast<uint8_t>(y * 255 / height + (noise >> 27 & 15));
            p[2] = static_cast<uint8_t>(((x / 40 + y / 40) % 2) * 120 + (noise >> 26 & 31));
        }
    return VideoSample::create(stRGB24, width, height, std::move(rgb));
}

void BM_NotifyDelay(benchmark::State& state) {
    // Static, so the certificates and peers are made on the first call and torn down at exit.
    static Fixture f;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const std::string smtpLog = (f.dir / "smtp.out").string(), pushLog = (f.dir / "push.out").string();
    const std::string ca = (f.dir / "ca.pem").string();
    const ServiceThreadScope serviceThread;
    // Mail thread and gateway share this io_context, which the wait loop below runs on the
    // benchmark's own thread.
    auto loop = std::make_shared<boost::asio::io_context>();

    Network::MailSettings mail;
    mail.caFile = ca;
    auto mailThread = Network::MailSendingThread::create(loop, mail);
    Server::APNSSettings push;
    push.gateway = "127.0.0.1:" + std::to_string(f.pushPort);
    push.caFile = ca;
    push.certificateFile = (f.dir / "client.pem").string();
    auto gateway = std::make_shared<Server::APNSServer>(loop, push);
    auto saver = std::make_shared<NoSave>();
    auto manager = std::make_shared<Server::ManagerAPNS>(gateway, saver);

    AutoContainer users = Container::create();
    Container* user = users->addNewChild();
    user->setParamInt(Id, 1);
    user->setParam(Name, "owner");
    user->setParamInt(Role, 0);
    manager->setUsers(users);
    // The 1 is the Id of the user added above.
    manager->setDeviceToken(1, kToken);

    AutoContainer account = Container::create();
    account->setParamInt(Id, 1);
    account->setParam(Address, "127.0.0.1");
    account->setParamInt(Port, f.smtpPort);
    account->setParam(UserName, kMailUser);
    account->setParam(Password, kMailPassword);
    AutoContainer camera = Container::create();
    camera->setParamInt(Id, 1);
    camera->setParam(Name, "Yard");
    camera->setParam(UUID, "5f0c3a52-1d7e-4b8e-9a51-0c7d2e4f6a18");
    const auto always = std::make_shared<ScheduleTester>(std::string(ScheduleTester::kLength, '1'));
    auto processor =
        std::make_shared<Recorder::EventProcessor>(manager, account, always, always, 0, 0, mailThread);
    // Made before the timing starts, so its cost is in no delay; the smtplib client later sends
    // the same picture.
    const AutoVideoSample picture = cameraPicture();

    std::vector<double> toMail, toFrame;
    for (auto _ : state) {
        for (int i = 0; i < kEvents; ++i) {
            // Wall clock, as the peers stamp with it in other processes. Taken before onEvent(),
            // so the processor's own work counts.
            const Clock::time_point start = Clock::now();
            processor->onEvent(Recorder::kEventMotion, i + 1, nowFiletime(), camera, picture);
            std::vector<double> mails, frames;
            // The time limit uses the steady clock, which a change of the wall clock does not
            // move.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < deadline) {
                loop->run_for(std::chrono::milliseconds(2));
                // run_for() leaves the context stopped when it runs out of work; without the
                // restart, later calls would return at once and do nothing.
                if (loop->stopped()) loop->restart();
                mails = stamps(smtpLog, "\"received\": ");
                frames = stamps(pushLog, "AT ");
                // Event i has arrived once each log holds i + 1 stamps. The next event starts only
                // after that, which ties stamp i to event i.
                if (mails.size() > static_cast<size_t>(i) && frames.size() > static_cast<size_t>(i)) break;
            }
            if (mails.size() <= static_cast<size_t>(i) || frames.size() <= static_cast<size_t>(i)) {
                state.SkipWithError("a mail or a frame did not arrive within 60 s (see the peers' output)");
                break;
            }
            // Seconds to milliseconds: a start at 1000.200 and an arrival at 1000.250 give 50.
            toMail.push_back((mails[i] - secondsOf(start)) * 1e3);
            toFrame.push_back((frames[i] - secondsOf(start)) * 1e3);
        }
    }
    mailThread->stop();
    gateway->stop();
    // After a timeout the lists are short; the error is already set, and the medians need complete
    // lists.
    if (toMail.size() != kEvents) return;

    // The peer: smtplib with the same picture as the mail thread encodes it, to the same server.
    Codecs::Video::TurboJpegEncoder encoder;
    AutoVideoSample jpeg;
    if (encoder.encode(picture, jpeg, 0.4) != 0 || !jpeg) {
        state.SkipWithError("the picture could not be encoded");
        return;
    }
    const fs::path jpegFile = f.dir / "image.jpg";
    std::ofstream(jpegFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->getData()), jpeg->getSize());
    const fs::path starts = f.dir / "client.out";
    const std::string client = "/usr/bin/python3 '" + (sourceDir() / "bench/smtp_delay_client.py").string() +
                               "' " + std::to_string(f.smtpPort) + " '" + ca + "' " + kMailUser + " " +
                               kMailPassword + " '" + jpegFile.string() + "' " + std::to_string(kEvents) +
                               " > '" + starts.string() + "'";
    if (std::system(client.c_str()) != 0) {
        state.SkipWithError("the smtplib client failed");
        return;
    }
    std::vector<double> peerStarts = stamps(starts.string(), "START ");
    std::vector<double> mails;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The assignment in the condition keeps the last reading for the check below. The limit is 40
    // stamps, as the log still holds the processor's 20.
    while ((mails = stamps(smtpLog, "\"received\": ")).size() < 2 * kEvents &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (peerStarts.size() != kEvents || mails.size() != 2 * kEvents) {
        state.SkipWithError("the smtplib client's mails did not all arrive");
        return;
    }
    std::vector<double> peerToMail;
    // The client's mails follow the processor's in the log, so its start i pairs with stamp 20 +
    // i.
    for (int i = 0; i < kEvents; ++i) peerToMail.push_back((mails[kEvents + i] - peerStarts[i]) * 1e3);
    state.counters["peer_mail_median_ms"] = median(peerToMail);
    state.counters["mail_median_ms"] = median(toMail);
    state.counters["mail_max_ms"] = *std::max_element(toMail.begin(), toMail.end());
    state.counters["frame_median_ms"] = median(toFrame);
    // Still event 0, since median() sorted a copy.
    state.counters["frame_first_ms"] = toFrame.front();
    state.counters["frame_max_ms"] = *std::max_element(toFrame.begin(), toFrame.end());
    state.counters["events"] = kEvents;
}
// One iteration is all 20 events. The loop counts log entries from 0, so a second iteration would
// find the stamps of the first.
BENCHMARK(BM_NotifyDelay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
