/*
 * Runs a camera simulator, a recorder and a viewer as child processes and drives them through
 * single lines of text on their standard input and output. IcePeers keeps an order:
 * prepareRecorder first, then connect, then requests or streams, and finish last, since each step
 * uses what the one before it stored (port, token, ids, the recorder's SDP line). Bytes from a
 * child are cut into lines, and a wait takes the first unread line with the prefix it asks for, so
 * answers may arrive in another order than they are awaited. The check functions at the end
 * compare what the viewer got over ICE with what curl or the uploaded file gives.
 */
#include "tests/cloud/IcePeers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "QNLib/Container/QNString.h"
#include "tests/support/Sha256.h"

namespace QNCloudTest {

using namespace std::chrono_literals;

// Both pipes are close-on-exec, and dup2 clears that flag on its copies, so the child keeps only
// descriptors 0, 1 and 2 of them. Without the flag, a peer started later would inherit the write
// end of this peer's input, and closing in_ would no longer give this one its end of file.
LinePeer::LinePeer(const std::vector<std::string>& argv, const std::filesystem::path& log) : log_(log) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(input[0], 0);
        dup2(output[1], 1);
        // If the log can't be opened, the child keeps the test's own standard error.
        const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err >= 0) dup2(err, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execvp finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp failed. _exit leaves the exit handlers and stdio buffers copied
        // from the test process untouched, and finish() reports the 127.
        _exit(127);
    }
    // The parent drops the child's ends. If it kept output[1], read on out_ would never report end
    // of file after the child has gone.
    close(input[0]);
    close(output[1]);
    in_ = input[1];
    out_ = output[0];
    // Makes a write to an ended peer fail with EPIPE, which send() handles, instead of ending the
    // test process. The setting holds for the whole process.
    signal(SIGPIPE, SIG_IGN);
}

// Closes the input first, then allows 100 waits of 50 ms, about 5 s, after SIGTERM before SIGKILL.
// A child already reaped is skipped through exited_, because its pid may by then belong to another
// process. The output end closes last, so that a child still writing while it shuts down meets no
// broken pipe.
LinePeer::~LinePeer() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                exited_ = true;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (!exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (out_ >= 0) close(out_);
}

// A pipe may take only part of the text, so the loop goes on from done. A failed write drops the
// rest silently: the caller notices by the answer that does not come.
void LinePeer::send(const std::string& line) {
    if (in_ < 0) return;
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(in_, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Makes at most one read and returns true if bytes came, even when they complete no line. False
// means either a timeout or the end of the output; in the second case out_ is -1, which is how
// waitFor tells them apart.
bool LinePeer::readSome(std::chrono::milliseconds timeout) {
    if (out_ < 0) return false;
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) {
        close(out_);
        out_ = -1;
        return false;
    }
    // One read may end in mid-line: "READY 80" followed by "81\nTOK" yields the line "READY 8081"
    // and leaves "TOK" in pending_ for the next read.
    pending_.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        output_ += line + "\n";
        unread_.push_back(std::move(line));
    }
    return true;
}

// Lines that came earlier are searched before any reading, so a line that arrived during another
// wait is still found. The line returned is removed from unread_, and a second call with the same
// prefix needs a second line.
std::string LinePeer::waitFor(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (auto it = unread_.begin(); it != unread_.end(); ++it) {
            if (it->rfind(prefix, 0) == 0) {
                std::string line = *it;
                unread_.erase(it);
                return line;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "";
        // A timeout of one slice goes round again, while a closed output ends the wait early. No
        // line is lost by that, since the lines of the last successful read were searched before
        // this read.
        if (!readSome(std::min(left, std::chrono::milliseconds(200))) && out_ < 0) return "";
    }
}

// Searches all the output so far, including lines waitFor has already handed out. The "\n" before
// the prefix keeps a match in the middle of a line from counting.
bool LinePeer::saw(const std::string& prefix) const {
    return output_.rfind(prefix, 0) == 0 || output_.find("\n" + prefix) != std::string::npos;
}

int LinePeer::finish(std::chrono::milliseconds timeout) {
    if (in_ >= 0) {
        send("QUIT");
        close(in_);
        in_ = -1;
    }
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // Reading goes on during the wait: a child blocked on a full output pipe could not exit.
        // The lines read stay available to waitFor and saw().
        readSome(50ms);
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    return -1;
}

// Asks without blocking. A child found ended is reaped by this very call, so exited_ must be set
// to keep the destructor from signalling its pid.
bool LinePeer::running() {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
    return !exited_;
}

std::string LinePeer::log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The leading space in the key keeps "status" from matching inside a longer field name. A value
// ends at the next space, so "error=Error in header" gives "Error"; for the last field find
// returns npos and substr stops at the end of the line. A missing field gives "".
std::string resultField(const std::string& line, const std::string& field) {
    const std::string key = " " + field + "=";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return line.substr(from, line.find(' ', from) - from);
}

std::string sha256Hex(const std::string& bytes) {
    return QNTest::sha256Hex(bytes.data(), bytes.size());
}

namespace {

// For commands that pass through a shell, while joined() serves those started directly from an
// argument list. Words must hold no single quote, as none is escaped. An empty prefix gives "",
// and the command then runs without one.
std::string shellQuoted(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += "'" + w + "' ";
    return out;
}

std::vector<std::string> joined(const std::vector<std::string>& prefix,
                                const std::vector<std::string>& args) {
    std::vector<std::string> out = prefix;
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

}  // namespace

IcePeers::IcePeers(const IcePlaces& places, const std::filesystem::path& folder)
    : places_(places), folder_(folder) {}

// Members are destroyed in reverse order of declaration: the viewer, the recorder, then the
// simulator, so the camera outlasts the recorder reading from it.
IcePeers::~IcePeers() = default;

std::string IcePeers::inRecorderPlace(const std::string& command) const {
    return shellQuoted(places_.recorder) + command;
}

std::string IcePeers::curlHttps(const std::string& credentials, const std::string& path,
                                const std::string& extra) {
    // The token goes in as the password of a user named "x"; other credentials are "name:password"
    // as they stand.
    const std::string who = credentials == "TOKEN" ? "x:" + token_ : credentials;
    // Through a file: the body's own line ends stay.
    const std::filesystem::path out = folder_ / "curl.out";
    // Without this, a failed request would return the body of the one before. As all calls share
    // this file, they must not overlap.
    std::filesystem::remove(out);
    QNTest::run(inRecorderPlace("curl -s -k --max-time 30 -o " + out.string() + " -u '" + who + "' " + extra +
                                " 'https://127.0.0.1:" + std::to_string(httpsPort_) + path + "'"));
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The ASSERT macros return from this function only, so a caller must check for a fatal failure
// before it goes on to connect().
void IcePeers::prepareRecorder() {
    simulator_ = std::make_unique<LinePeer>(
        joined(places_.recorder,
               {"/usr/bin/python3", (QNTest::sourceDir() / "tests/support/rtsp_camera_sim.py").string()}),
        folder_ / "simulator.log");
    const std::string ready = simulator_->waitFor("READY ", 30s);
    ASSERT_FALSE(ready.empty()) << simulator_->log();
    const std::string cameraUrl = "rtsp://127.0.0.1:" + ready.substr(6) + "/h264-640";

    // The process id and the folder's name go into the token object's name, which keeps test
    // processes running side by side apart.
    recorder_ = std::make_unique<LinePeer>(
        joined(places_.recorder, {QN_ICE_RECORDER_PEER, "--data-folder", (folder_ / "data").string(),
                                  "--stun", places_.stun, "--demo-camera", cameraUrl, "--token-object",
                                  "qn_ice_" + std::to_string(getpid()) + "_" + folder_.filename().string()}),
        folder_ / "recorder.log");
    const std::string up = recorder_->waitFor("READY ", 120s);
    ASSERT_FALSE(up.empty()) << recorder_->log();
    httpsPort_ = std::stoi(up.substr(6));
    ASSERT_NE(httpsPort_, 0);
    token_ = recorder_->waitFor("TOKEN ", 5s).substr(6);
    ASSERT_FALSE(token_.empty());

    // The password is built from the name, giving "admin-Pass-9" and "viewer-Pass-9", which the
    // later requests spell out in full.
    for (const auto& [name, role] : {std::pair{"admin", "0"}, std::pair{"viewer", "1"}}) {
        const std::string body = std::string("{\"Name\": \"") + name + "\", \"Password\": \"" + name +
                                 "-Pass-9\", \"Role\": \"" + role + "\"}";
        ASSERT_NE(
            curlHttps("TOKEN", "/qnnvr/users", "-X POST --data-binary '" + body + "'").find("user is added"),
            std::string::npos)
            << name;
    }
    const std::string devices = curlHttps("TOKEN", "/qnnvr/devices");
    // The match holds iterators into the text searched, so each body is kept in a named string
    // until its number has been read.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(devices, m, std::regex("\"Id\": \"([0-9]+)\""))) << devices;
    cameraId_ = std::stoi(m[1]);
    // Streaming: its video state is 0.
    const auto until = std::chrono::steady_clock::now() + 90s;
    std::string status;
    // Polls as the new admin user, not with the token, so this also shows that the added account
    // can log in. The last body is kept for the failure message.
    while (std::chrono::steady_clock::now() < until) {
        status = curlHttps("admin:admin-Pass-9", "/qnnvr/status/camera/" + std::to_string(cameraId_));
        if (status.find("\"videoState\": \"0\"") != std::string::npos) break;
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_NE(status.find("\"videoState\": \"0\""), std::string::npos) << status;

    const std::string map =
        curlHttps("admin:admin-Pass-9", "/qnnvr/map/info", "-X POST --data-binary '{\"Name\": \"site\"}'");
    ASSERT_TRUE(std::regex_search(map, m, std::regex("\"id\": \"([0-9]+)\""))) << map;
    mapId_ = std::stoi(m[1]);
    // A picture of nearly 2 MiB: noise at high quality, cut to size by the encoder's quality.
    const std::filesystem::path picture = folder_ / "map.jpg";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i 'nullsrc=s=1840x1380,geq=random(1)*255:128:128' "
                           "-frames:v 1 -q:v 2 " +
                           picture.string() + " </dev/null")
                              .c_str()),
              0);
    mapPicture_ = QNTest::readText(picture);
    // 2 MiB is 2,097,152 bytes, so the upper bound keeps the picture under it, and the lower one
    // makes sure that the noise did not compress to a small file.
    ASSERT_GT(mapPicture_.size(), 1500000u);
    ASSERT_LT(mapPicture_.size(), 2000000u);
    ASSERT_NE(curlHttps("admin:admin-Pass-9", "/qnnvr/map/image/" + std::to_string(mapId_),
                        "-F file=@" + picture.string())
                  .find("image is updated"),
              std::string::npos);
    recorderSdp_ = recorder_->waitFor("SDP ", 30s);
    ASSERT_FALSE(recorderSdp_.empty()) << recorder_->log();
}

// The SDP lines are passed on unchanged, with their "SDP " prefix. PUNCH waits until the recorder
// has accepted the viewer's text. The deadline covers only the last wait; the three before it may
// add up to 10 s each.
bool IcePeers::connect(std::chrono::seconds deadline) {
    viewer_ = std::make_unique<LinePeer>(joined(places_.viewer, {QN_ICE_VIEWER_PEER, "--stun", places_.stun}),
                                         folder_ / "viewer.log");
    viewer_->send(recorderSdp_);
    if (viewer_->waitFor("STARTED", 10s).empty()) return false;
    const std::string sdp = viewer_->waitFor("SDP ", 10s);
    if (sdp.empty()) return false;
    recorder_->send(sdp);
    // Waiting for the bare prefix lets any other result end the wait at once, instead of running
    // into the timeout.
    if (recorder_->waitFor("REMOTE ", 10s) != "REMOTE 0") return false;
    viewer_->send("PUNCH");
    return !viewer_->waitFor("CONNECTED ", deadline).empty();
}

std::string IcePeers::request(const std::string& path, const std::string& credentials,
                              std::chrono::seconds deadline, const std::string& postBody) {
    return result(startRequest(path, credentials, postBody), deadline);
}

std::string IcePeers::startRequest(const std::string& path, const std::string& credentials,
                                   const std::string& postBody) {
    // The number is shared with stream(), so no two requests of one IcePeers carry the same name.
    const std::string name = "r" + std::to_string(++requests_);
    const std::string url = "http://recorder" + path;
    if (postBody.empty()) {
        viewer_->send("GET " + name + " " + url + " " + credentials);
    } else {
        // Base64 has no spaces or line ends, so a body of any content fits as one word of the
        // command line. An empty body selects GET above.
        viewer_->send("POST " + name + " " + url + " " + credentials + " " +
                      QNLib::String::base64Encode(postBody));
    }
    return name;
}

std::string IcePeers::result(const std::string& name, std::chrono::seconds deadline) {
    // The space after the name matters: without it, "RESULT r1" would also match the line of r10.
    return viewer_->waitFor("RESULT " + name + " ", deadline);
}

std::string IcePeers::stream(const std::string& path, const std::string& credentials, int seconds,
                             const std::filesystem::path& dump) {
    const std::string name = "s" + std::to_string(++requests_);
    viewer_->send("STREAM " + name + " http://recorder" + path + " " + credentials + " " +
                  std::to_string(seconds) + " " + dump.string());
    // Leaves 30 s beyond the streaming time: a 10 s stream is awaited for up to 40 s.
    return viewer_->waitFor("RESULT " + name + " ", std::chrono::seconds(seconds + 30));
}

// The viewer ends before the recorder. A peer that was never started counts as 0, and the
// simulator is left to its destructor.
std::pair<int, int> IcePeers::finish() {
    const int viewer = viewer_ ? viewer_->finish(30s) : 0;
    const int recorder = recorder_ ? recorder_->finish(60s) : 0;
    return {viewer, recorder};
}

// Needs connected peers. The checks are EXPECTs, so one failure does not hide the others.
void checkAdmission(IcePeers& peers) {
    // No credentials: 401, reported as a failed head with the status kept.
    const std::string status = "/qnnvr/status/camera/" + std::to_string(peers.cameraId());
    const std::string anonymous = peers.request(status, "-", 30s);
    EXPECT_EQ(resultField(anonymous, "status"), "401") << anonymous;
    EXPECT_EQ(resultField(anonymous, "error"), "Error") << anonymous;  // "Error in header"
    EXPECT_NE(anonymous.find("error=Error in header"), std::string::npos) << anonymous;

    // A read-only user reads, and may not write.
    const std::string read = peers.request("/qnnvr/map/info", "viewer:viewer-Pass-9", 30s);
    EXPECT_EQ(resultField(read, "status"), "200") << read;
    const std::string write =
        peers.request("/qnnvr/map/info", "viewer:viewer-Pass-9", 30s, "{\"Name\": \"no\"}");
    EXPECT_EQ(resultField(write, "status"), "401") << write;
    // A wrong password is refused too.
    const std::string wrong = peers.request(status, "admin:not-the-password", 30s);
    EXPECT_EQ(resultField(wrong, "status"), "401") << wrong;
}

void checkIceRequests(IcePeers& peers, const std::filesystem::path& folder) {
    const std::string status = "/qnnvr/status/camera/" + std::to_string(peers.cameraId());
    // Fetched just before the ICE request, because the hashes agree only while the camera's status
    // stays the same between the two.
    const std::string overHttps = peers.curlHttps("admin:admin-Pass-9", status);
    const std::string withUser = peers.request(status, "admin:admin-Pass-9", 30s);
    EXPECT_EQ(resultField(withUser, "status"), "200") << withUser;
    EXPECT_EQ(resultField(withUser, "sha256"), sha256Hex(overHttps)) << withUser << "\n" << overHttps;

    // The map picture uploaded over HTTPS, byte for byte.
    const std::string picture =
        peers.request("/qnnvr/map/image/" + std::to_string(peers.mapId()), "admin:admin-Pass-9", 60s);
    EXPECT_EQ(resultField(picture, "status"), "200") << picture;
    EXPECT_EQ(resultField(picture, "length"), std::to_string(peers.mapPicture().size())) << picture;
    EXPECT_EQ(resultField(picture, "sha256"), sha256Hex(peers.mapPicture())) << picture;

    // 10 s of live video whose H.264 units decode without an error line.
    const std::filesystem::path dump = folder / "live.h264";
    const std::string live = peers.stream("/qnnvr/video/live/video/" + std::to_string(peers.cameraId()),
                                          "admin:admin-Pass-9", 10, dump);
    EXPECT_EQ(resultField(live, "status"), "200") << live;
    // The "0" in front lets a missing field count as 0 instead of making stoi throw; "0250" still
    // reads as 250. More than 100 samples in 10 s means over 10 a second.
    EXPECT_GT(std::stoi("0" + resultField(live, "samples")), 100) << live;
    // Error output is merged in ahead of the exit code, so a single error line fails the
    // comparison even if ffmpeg exits with 0.
    const std::string decoded = QNTest::commandOutput("ffmpeg -nostdin -v error -f h264 -i " + dump.string() +
                                                      " -f null - 2>&1; echo exit=$?");
    EXPECT_EQ(decoded, "exit=0") << decoded;
}

}  // namespace QNCloudTest
