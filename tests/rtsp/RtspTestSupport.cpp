// Peers and helpers of the RTSP client tests.
#include "tests/rtsp/RtspTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <sstream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "tests/rtsp/RtpTestTools.h"

namespace QNTest {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A file that cannot be opened gives the same empty string as an empty file, since the iterators
// of a failed stream are equal from the start.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// ---- CameraSimulator ----

CameraSimulator::CameraSimulator(const std::vector<std::string>& options) {
    const std::string script = (sourceDir() / "tests/support/rtsp_camera_sim.py").string();
    const std::string errPath = (dir_.path() / "exchanges.log").string();
    std::vector<std::string> args = {"/usr/bin/python3", script};
    args.insert(args.end(), options.begin(), options.end());
    // GStreamer's start-up takes a second or two on a busy machine.
    int pid = -1;
    // The pid is stored before the port is looked at, so a child that started but reported no port
    // is still killed by the destructor.
    port_ = startReadyProcess(args, errPath, 30s, pid);
    pid_ = pid;
    if (pid_ < 0) {
        ADD_FAILURE() << "could not start the camera simulator";
        return;
    }
    if (port_ == 0)
        ADD_FAILURE() << "the camera simulator did not start: " << slurp(dir_.path() / "exchanges.log");
}

// SIGKILL cannot be caught, so the wait that follows ends soon; it also reaps the child. dir_ is
// destroyed after this body, when nothing writes to exchanges.log any more.
CameraSimulator::~CameraSimulator() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string CameraSimulator::url(const std::string& mount) const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + mount;
}

std::string CameraSimulator::log() const {
    return slurp(dir_.path() / "exchanges.log");
}

std::vector<SimExchange> CameraSimulator::exchanges() const {
    std::vector<SimExchange> out;
    std::istringstream in(slurp(dir_.path() / "exchanges.log"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("REQUEST ", 0) != 0) continue;
        std::istringstream fields(line.substr(8));
        SimExchange e;
        std::string auth;
        std::string status;
        fields >> e.method >> e.uri >> auth >> status;
        if (auth.rfind("auth=", 0) == 0) e.auth = auth.substr(5);
        if (status.rfind("status=", 0) == 0) e.status = std::atoi(status.c_str() + 7);
        out.push_back(e);
    }
    return out;
}

// ---- ScriptedPeer ----

struct ScriptedPeer::State : std::enable_shared_from_this<ScriptedPeer::State> {
    // Port 0 lets the system pick a free port, which port() reads back from the acceptor.
    State(asio::io_context& io, Script s)
        : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), script(std::move(s)) {}

    // Each handler holds a shared_ptr to the state, so the state outlives the ScriptedPeer until
    // the last pending handler has run.
    void accept() {
        acceptor.async_accept(
            [self = shared_from_this()](const boost::system::error_code& ec, tcp::socket s) {
                if (ec || self->stopped) return;
                ++self->connections;
                // The new connection takes the place of the old one, whose read handler then sees
                // s != socket and stops. The half request in received goes with it, while requests
                // stays and so the script's index runs on.
                self->socket = std::make_shared<tcp::socket>(std::move(s));
                self->received.clear();
                self->read(self->socket);
                self->accept();
            });
    }

    // The handler owns the buffer, because asio writes into it after this method has returned.
    void read(const std::shared_ptr<tcp::socket>& s) {
        auto buffer = std::make_shared<std::array<char, 4096>>();
        s->async_read_some(asio::buffer(*buffer), [self = shared_from_this(), s, buffer](
                                                      const boost::system::error_code& ec, size_t n) {
            if (ec || self->stopped || s != self->socket) return;
            self->received.append(buffer->data(), n);
            size_t end;
            // One read may bring part of a request or several of them. An unfinished part stays in
            // received for the next read; two whole header blocks are answered one after the other
            // here.
            while ((end = self->received.find("\r\n\r\n")) != std::string::npos) {
                const std::string request = self->received.substr(0, end + 4);
                self->received.erase(0, end + 4);
                self->requests.push_back(request);
                // The request is already stored, so size() - 1 is its own index: 0 for the first.
                const Answer answer = self->script(request, self->requests.size() - 1);
                if (!answer.reply.empty()) self->send(s, answer.reply);
                if (!answer.later.empty()) {
                    // The timer is captured by its own handler, since destroying it would cancel
                    // the wait. The captured s sends the bytes to the connection that asked.
                    auto timer = std::make_shared<asio::steady_timer>(s->get_executor(), 100ms);
                    timer->async_wait(
                        [self, s, timer, later = answer.later](const boost::system::error_code& e) {
                            if (!e && !self->stopped) self->send(s, later);
                        });
                }
                // With nothing queued the socket closes here, otherwise writeNext closes it after
                // the last write. Returning without another read means that no further request is
                // taken from this connection.
                if (answer.close) {
                    self->closeAfterWrites = true;
                    if (self->writes.empty()) s->close();
                    return;
                }
            }
            self->read(s);
        });
    }

    // A size of 1 after the push means that no write is running. Otherwise writeNext picks the
    // bytes up in turn, as two async_write calls at once on one socket could mix their bytes.
    void send(const std::shared_ptr<tcp::socket>& s, const std::string& bytes) {
        writes.push_back(bytes);
        if (writes.size() == 1) writeNext(s);
    }

    // asio::buffer refers to the string without copying it, so the string stays at the front of
    // the queue until the write is complete. Adding to the back of a deque does not move it.
    void writeNext(const std::shared_ptr<tcp::socket>& s) {
        asio::async_write(*s, asio::buffer(writes.front()),
                          [self = shared_from_this(), s](const boost::system::error_code& ec, size_t n) {
                              self->bytesWritten += n;
                              self->writes.pop_front();
                              if (ec || self->stopped) return;
                              if (!self->writes.empty()) return self->writeNext(s);
                              if (self->closeAfterWrites) {
                                  self->closeAfterWrites = false;
                                  s->close();
                              }
                          });
    }

    tcp::acceptor acceptor;
    Script script;
    std::shared_ptr<tcp::socket> socket;
    std::string received;
    std::vector<std::string> requests;
    std::deque<std::string> writes;
    int connections = 0;
    size_t bytesWritten = 0;
    bool closeAfterWrites = false;
    bool stopped = false;
};

ScriptedPeer::ScriptedPeer(asio::io_context& io, Script script)
    : state_(std::make_shared<State>(io, std::move(script))) {
    // Started here and not in State's constructor, because shared_from_this needs the shared_ptr
    // that make_shared returns.
    state_->accept();
}

// stopped is set before the sockets close, so handlers that still run later find it and start
// nothing new.
ScriptedPeer::~ScriptedPeer() {
    state_->stopped = true;
    boost::system::error_code ec;
    state_->acceptor.close(ec);
    if (state_->socket) state_->socket->close(ec);
}

int ScriptedPeer::port() const {
    return state_->acceptor.local_endpoint().port();
}
const std::vector<std::string>& ScriptedPeer::requests() const {
    return state_->requests;
}
int ScriptedPeer::connections() const {
    return state_->connections;
}
size_t ScriptedPeer::bytesWritten() const {
    return state_->bytesWritten;
}

std::vector<std::string> ScriptedPeer::methods() const {
    std::vector<std::string> out;
    for (const auto& r : state_->requests) out.push_back(r.substr(0, r.find(' ')));
    return out;
}

void ScriptedPeer::write(const std::string& bytes) {
    // Without an open connection the bytes are dropped.
    if (state_->socket && state_->socket->is_open()) state_->send(state_->socket, bytes);
}

// ---- Output checks ----

size_t writeAnnexB(const std::vector<QNLib::AutoVideoSample>& samples, const std::filesystem::path& path) {
    // The low five bits of a unit's first byte are its type: 0x65 gives 5, a slice of a key
    // picture, and 0x67 gives 7, a parameter set. An empty sample counts as type 0.
    const auto isSlice = [](const QNLib::AutoVideoSample& s) {
        const int type = s->getSize() > 0 ? s->getData()[0] & 0x1F : 0;
        return s->sampleType() == QNLib::stH264 && type >= 1 && type <= 5;
    };
    // A stream joined mid-way (a shared camera stream) is written from its first key picture, and
    // up to its last slice: the delimiter of a picture that had not arrived yet would end it.
    const auto first = std::find_if(samples.begin(), samples.end(), [](const auto& s) {
        return s->sampleType() == QNLib::stH264 && s->isKeyFrame() && s->getMediaType() &&
               s->getMediaType()->getH264();
    });
    // Searched from the back. last.base() points one past the slice found, so the loop below
    // includes it: with the slice at index 3, base() is at index 4.
    const auto last = std::find_if(samples.rbegin(), samples.rend(), isSlice);
    if (first == samples.end() || last == samples.rend()) return 0;
    Bytes stream;
    const auto* h264 = (*first)->getMediaType()->getH264();
    appendAnnexB(stream, h264->sprop1.data(), h264->sprop1.size());
    appendAnnexB(stream, h264->sprop2.data(), h264->sprop2.size());
    for (auto it = first; it != last.base(); ++it) {
        if ((*it)->sampleType() != QNLib::stH264) continue;
        appendAnnexB(stream, (*it)->getData(), static_cast<size_t>((*it)->getSize()));
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    // A file that could not be opened or written also gives 0.
    return out ? stream.size() : 0;
}

// ffmpeg can report decoding errors and still exit with 0, so its output counts as well as its
// exit code.
std::string decodeErrors(const std::filesystem::path& h264) {
    std::string out;
    std::string err;
    const int rc = runProgram(
        {"ffmpeg", "-nostdin", "-v", "error", "-f", "h264", "-i", h264.string(), "-f", "null", "-"}, &out,
        &err);
    if (rc != 0) return "ffmpeg exit " + std::to_string(rc) + ": " + err;
    return out + err;
}

std::string probeSize(const std::filesystem::path& h264) {
    std::string out;
    runProgram({"ffprobe", "-v", "error", "-f", "h264", "-select_streams", "v:0", "-show_entries",
                "stream=width,height", "-of", "csv=p=0:s=x", h264.string()},
               &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// ---- StderrCapture ----

StderrCapture::StderrCapture() {
    // Flushed before the switch, so that text buffered earlier still goes to the old standard
    // error; the destructor flushes for the opposite reason.
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int fd = open((dir_.path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
}

StderrCapture::~StderrCapture() {
    fflush(stderr);
    if (saved_ >= 0) {
        dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
}

std::string StderrCapture::text() const {
    fflush(stderr);
    return slurp(dir_.path() / "stderr");
}

// ---- RtspFixture ----

RtspFixture::RtspFixture() : io_(std::make_shared<asio::io_context>()), work_(asio::make_work_guard(*io_)) {
    // Done in the constructor, so the service is in place before a derived fixture's constructor
    // and SetUp run.
    QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(io_);
}

RtspFixture::~RtspFixture() = default;

}  // namespace QNTest
