// The FTP control and data connections over non-blocking sockets, each wait bounded by poll.
#include "QNLib/Network/FTP/FtpSession.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace QNLib::Network {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxLine = 4096;        // one reply line
constexpr size_t kMaxReply = 64 * 1024;  // every line of one reply
constexpr size_t kMaxReplyText = 300;    // what an error text keeps of a reply
// Also sets how often store looks at the stop flag, since it checks once before each chunk of this
// size.
constexpr size_t kSendChunk = 256 * 1024;

// Whole seconds print as seconds and anything else as milliseconds: 15000 gives "15 s", 1500 gives
// "1500 ms".
std::string seconds(std::chrono::milliseconds span) {
    const auto ms = span.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

std::string systemText(int error) {
    return std::strerror(error);
}

// poll for events until deadline: >0 ready, 0 at the deadline, <0 failed (errno set).
int waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Worked out anew on every round, so a wait interrupted by signals still ends at the same
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return 0;
        pollfd p{fd, events, 0};
        // The cast above drops fractions, so one millisecond is added back: with 2.7 ms left poll
        // waits 3, not 2, and does not wake just short of the deadline. The cap keeps the value
        // within an int.
        const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// Connects a non-blocking socket to address before deadline; the socket, or -1 with error set.
int connectTo(const sockaddr* address, socklen_t length, Clock::time_point deadline, int& error) {
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (::connect(fd, address, length) == 0) return fd;
    // EINPROGRESS is the normal answer of a non-blocking connect; any other code is final for this
    // address.
    if (errno != EINPROGRESS) {
        error = errno;
        ::close(fd);
        return -1;
    }
    const int ready = waitFor(fd, POLLOUT, deadline);
    if (ready <= 0) {
        // errno is read before the close below, which may overwrite it.
        error = ready == 0 ? ETIMEDOUT : errno;
        ::close(fd);
        return -1;
    }
    // A socket also turns writable when its connect has failed, so the outcome has to be read from
    // SO_ERROR.
    int soError = 0;
    socklen_t size = sizeof soError;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size);
    if (soError != 0) {
        error = soError;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Resetting to -1 makes a second call harmless; quit followed by the destructor relies on it.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The port of "229 ... (|||port|)", or 0.
int parseEpsvPort(const std::string& text) {
    const size_t open = text.find('(');
    if (open == std::string::npos || open + 4 >= text.size()) return 0;
    // The delimiter is whatever follows the parenthesis. It must stand three times before the port
    // and once after it, so "(|||50021|)" gives 50021 and "(||50021|)" gives 0.
    const char d = text[open + 1];
    if (text[open + 2] != d || text[open + 3] != d) return 0;
    int port = 0;
    size_t i = open + 4;
    // Stops at the first value above 65535, so a long run of digits cannot overflow the int.
    for (; i < text.size() && isDigit(text[i]) && port <= 65535; ++i) port = port * 10 + (text[i] - '0');
    if (i >= text.size() || text[i] != d || port > 65535) return 0;
    return port;
}

// The port of "227 ... (h1,h2,h3,h4,p1,p2)", or 0. The address part is not used: the data
// connection goes to the host the control connection reached.
int parsePasvPort(const std::string& text) {
    // The reply text still begins with its code, whose digits would otherwise be taken for h1.
    size_t i = 4;  // after the code
    while (i < text.size() && !isDigit(text[i])) ++i;
    int numbers[6];
    for (int k = 0; k < 6; ++k) {
        if (i >= text.size() || !isDigit(text[i])) return 0;
        int value = 0;
        for (; i < text.size() && isDigit(text[i]) && value <= 255; ++i) value = value * 10 + (text[i] - '0');
        if (value > 255) return 0;
        numbers[k] = value;
        // A comma must follow each of the first five numbers; what comes after the sixth is not
        // looked at.
        if (k < 5) {
            if (i >= text.size() || text[i] != ',') return 0;
            ++i;
        }
    }
    // The high byte comes first: p1 = 195 and p2 = 80 give 195 * 256 + 80 = 50000.
    return numbers[4] * 256 + numbers[5];
}

}  // namespace

// CR or LF inside an argument would end the command line early and let the rest be read as another
// command. The explicit length 3 is needed because the NUL would otherwise end the literal.
bool breaksFtpCommand(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

FtpSession::FtpSession(const FtpTimeouts& timeouts, const std::atomic<bool>* stop)
    : timeouts_(timeouts), stop_(stop) {}

// The flag is polled, not waited on: command and store look at it between steps, so a wait already
// running goes on to its own limit. A null stop_ means the session cannot be stopped this way.
void FtpSession::checkStop() const {
    if (stop_ && stop_->load()) throw FtpError("Stopped before the upload ended");
}

FtpSession::~FtpSession() {
    closeFd(control_);
}

void FtpSession::connect(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) throw FtpError("Cannot resolve " + host + ": " + ::gai_strerror(resolved));
    const Clock::time_point deadline = Clock::now() + timeouts_.connect;
    // Stands if the time runs out before any address is tried, so that case is reported as a
    // timeout too.
    int error = ETIMEDOUT;
    // Tries the resolved addresses in order until one connects. They share a single deadline,
    // which starts after the name lookup, and error keeps the code of the last failed attempt.
    for (addrinfo* a = found; a && control_ < 0 && Clock::now() < deadline; a = a->ai_next)
        control_ = connectTo(a->ai_addr, a->ai_addrlen, deadline, error);
    ::freeaddrinfo(found);
    if (control_ < 0) {
        if (error == ETIMEDOUT)
            throw FtpError("No connection to " + host + " within " + seconds(timeouts_.connect));
        throw FtpError("Cannot connect to " + host + ": " + systemText(error));
    }
    // Commands are short lines that each wait for an answer, so they are sent at once instead of
    // being held back to fill a packet.
    const int one = 1;
    ::setsockopt(control_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Reply greeting = readReply();
    if (greeting.code == 120) greeting = readReply();  // "ready in a while", then the greeting
    if (greeting.code / 100 != 2) throw FtpError(describe("The server refused the connection", greeting));
}

void FtpSession::login(const std::string& userName, const std::string& password) {
    // Kept before anything is sent, so that describe can mask it in the error text of either reply
    // below.
    password_ = password;
    Reply reply = command("USER", userName);
    // Only a 3xx answer asks for the password; a server that answers USER with 2xx has already let
    // the user in.
    if (reply.code / 100 == 3) reply = command("PASS", password);
    if (reply.code / 100 != 2) throw FtpError(describe("Login denied", reply));
}

// Enters the folder if it can, else makes it and enters it. A refusal by the server is thrown as
// FtpRefusal, while a lost connection or a timeout comes out of command as FtpError, so a caller
// can tell them apart.
void FtpSession::changeOrMakeDirectory(const std::string& folder) {
    if (command("CWD", folder).code / 100 == 2) return;
    const Reply made = command("MKD", folder);
    if (made.code / 100 != 2) throw FtpRefusal(describe(("Cannot create directory " + folder).c_str(), made));
    const Reply entered = command("CWD", folder);
    if (entered.code / 100 != 2)
        throw FtpRefusal(describe(("Cannot change directory to " + folder).c_str(), entered));
}

// Image type makes the server keep the bytes as sent; in text type it may convert line ends. Call
// it before store.
void FtpSession::setBinary() {
    const Reply reply = command("TYPE", "I");
    if (reply.code / 100 != 2) throw FtpError(describe("Cannot set file type", reply));
}

// The data connection is opened first because the server names the port before it accepts STOR. A
// size of 0 sends nothing and the close alone marks an empty file.
void FtpSession::store(const std::string& name, const uint8_t* data, size_t size) {
    int dataFd = openDataConnection();
    try {
        const Reply started = command("STOR", name);
        if (started.code / 100 != 1) throw FtpError(describe("STOR command failed", started));
        // 600 KiB goes out as 256, 256 and 88 KiB, with a look at the stop flag before each.
        for (size_t sent = 0; sent < size; sent += kSendChunk) {
            checkStop();
            sendAll(dataFd, data + sent, std::min(kSendChunk, size - sent), timeouts_.data,
                    "The data connection failed");
        }
    } catch (...) {
        // dataFd is a bare descriptor that nothing else owns, so every failure after the opening
        // must close it here.
        closeFd(dataFd);
        throw;
    }
    // The end of the data connection marks the end of the file.
    closeFd(dataFd);
    // Comes only after the close, as the server answers once it has seen the end of the data. Sent
    // bytes alone do not prove the file was stored; this 2xx does.
    const Reply done = readReply();
    if (done.code / 100 != 2) throw FtpError(describe("Data transfer failed", done));
}

// Failures are swallowed because the connection is closed either way. It may wait for the farewell
// reply up to the reply timeout, and a second call does nothing.
void FtpSession::quit() noexcept {
    if (control_ < 0) return;
    try {
        command("QUIT");
    } catch (...) {
    }
    closeFd(control_);
}

// Sends one line and reads its one reply, so commands and replies stay in step; store alone reads
// a second reply, for the end of its transfer.
FtpSession::Reply FtpSession::command(const std::string& verb, const std::string& argument) {
    // QUIT goes out even after a stop, so that a stopped session can still say goodbye.
    if (verb != "QUIT") checkStop();
    // The message names the verb only, which keeps a rejected password out of it.
    if (breaksFtpCommand(argument)) throw FtpError(verb + " not sent: its argument holds CR, LF or NUL");
    const std::string line = argument.empty() ? verb + "\r\n" : verb + " " + argument + "\r\n";
    sendAll(control_, reinterpret_cast<const uint8_t*>(line.data()), line.size(), timeouts_.reply,
            "The control connection failed");
    return readReply();
}

FtpSession::Reply FtpSession::readReply() {
    // One deadline covers the whole reply, so a server sending line after line cannot stretch it.
    const Clock::time_point deadline = Clock::now() + timeouts_.reply;
    std::string line;
    if (!readLine(line, deadline)) throw FtpError("The server closed the connection");
    if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2]) ||
        (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        throw FtpError(describe("The server's reply has no code", Reply{0, line}));
    Reply reply;
    reply.code = std::stoi(line.substr(0, 3));
    // The code stays in the text; parsePasvPort counts on it when it starts at index 4.
    std::string text = line;
    // "123-" opens a reply of several lines, which ends with a line beginning "123 ".
    const std::string last = line.substr(0, 3) + " ";
    bool more = line.size() > 3 && line[3] == '-';
    while (more) {
        if (!readLine(line, deadline)) throw FtpError("The server closed the connection");
        text += " " + line;
        if (text.size() > kMaxReply) throw FtpError("The server's reply is too long");
        // A bare "123" also ends the reply, while "123-more" or an indented "  123 x" is one more
        // inner line.
        more = !(line.compare(0, 4, last) == 0 || line == last.substr(0, 3));
    }
    reply.text = std::move(text);
    return reply;
}

// Bytes after the line feed stay in buffer_ for the next call, since one recv may bring several
// lines. False means the server closed the connection before a full line came.
bool FtpSession::readLine(std::string& line, Clock::time_point deadline) {
    for (;;) {
        const size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        if (buffer_.size() > kMaxLine) throw FtpError("The server's reply line is too long");
        const int ready = waitFor(control_, POLLIN, deadline);
        if (ready == 0) throw FtpError("No reply from the server within " + seconds(timeouts_.reply));
        if (ready < 0) throw FtpError("The control connection failed: " + systemText(errno));
        char chunk[4096];
        const ssize_t n = ::recv(control_, chunk, sizeof chunk, 0);
        if (n == 0) return false;
        if (n < 0) {
            // Readiness may prove false or a signal may cut in; the loop then waits again under
            // the same deadline.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            throw FtpError("The control connection failed: " + systemText(errno));
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// stall limits the time without progress, not the whole transfer, so a large file on a slow but
// moving link does not time out.
void FtpSession::sendAll(int fd, const uint8_t* data, size_t size, std::chrono::milliseconds stall,
                         const char* what) {
    size_t sent = 0;
    while (sent < size) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed raises SIGPIPE, which
        // by default ends the process; with it the call fails with EPIPE and is thrown below.
        const ssize_t n = ::send(fd, data + sent, std::min(size - sent, kSendChunk), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw FtpError(std::string(what) + ": " + systemText(errno));
        // The deadline restarts with every byte the peer takes.
        const int ready = waitFor(fd, POLLOUT, Clock::now() + stall);
        if (ready == 0) throw FtpError(std::string(what) + ": no progress for " + seconds(stall));
        if (ready < 0) throw FtpError(std::string(what) + ": " + systemText(errno));
    }
}

// EPSV is asked first because it works for IPv4 and IPv6 alike; any answer but 229 leads to PASV.
// The caller owns the returned descriptor.
int FtpSession::openDataConnection() {
    int port = 0;
    const Reply extended = command("EPSV");
    if (extended.code == 229) {
        port = parseEpsvPort(extended.text);
    } else {
        const Reply passive = command("PASV");
        if (passive.code != 227) throw FtpError(describe("PASV command failed", passive));
        port = parsePasvPort(passive.text);
    }
    // Both parsers answer 0 for a reply they cannot read, and a port named as 0 ends here as well.
    if (port <= 0) throw FtpError("The server named no usable data port");
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(control_, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        throw FtpError("The control connection failed: " + systemText(errno));
    // Only the port of the control connection's peer address is replaced, and the family decides
    // where it lies.
    if (peer.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port = htons(static_cast<uint16_t>(port));
    else
        reinterpret_cast<sockaddr_in*>(&peer)->sin_port = htons(static_cast<uint16_t>(port));
    int error = 0;
    const int fd =
        connectTo(reinterpret_cast<sockaddr*>(&peer), length, Clock::now() + timeouts_.connect, error);
    if (fd < 0) {
        if (error == ETIMEDOUT) throw FtpError("No data connection within " + seconds(timeouts_.connect));
        throw FtpError("Cannot open the data connection: " + systemText(error));
    }
    return fd;
}

std::string FtpSession::describe(const char* step, const Reply& reply) const {
    std::string text;
    for (char c : reply.text) {
        if (text.size() >= kMaxReplyText) {
            text += "...";
            break;
        }
        const unsigned char u = static_cast<unsigned char>(c);
        // Control bytes become spaces so that a reply cannot break the error text into several
        // lines; bytes from 0x80 up pass unchanged.
        text += (u < 0x20 || u == 0x7f) ? ' ' : c;
    }
    // A server may echo what it was sent; the password goes no further.
    if (!password_.empty())
        for (size_t at = text.find(password_); at != std::string::npos; at = text.find(password_, at + 3))
            text.replace(at, password_.size(), "***");
    return std::string(step) + ": " + text;
}

}  // namespace QNLib::Network
