// One FTP control connection with passive data connections, just what an upload needs: log in,
// enter or make folders, store a file. Blocking, for a worker thread; every wait has a deadline:
// the connection, each whole reply, and each stretch of the data transfer without progress.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace QNLib::Network {

// A failed FTP step: the text says which step, and the server's reply when there was one.
class FtpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server answered a command with a refusal; the connection is still in step.
class FtpRefusal : public FtpError {
public:
    using FtpError::FtpError;
};

struct FtpTimeouts {
    std::chrono::milliseconds connect{30000};
    std::chrono::milliseconds reply{60000};
    std::chrono::milliseconds data{60000};  // without any byte accepted
};

// True when text holds CR, LF or NUL, which would end or cut an FTP command line.
bool breaksFtpCommand(const std::string& text);

class FtpSession {
public:
    // When stop is given and becomes true, the session sends no further command and stops a
    // transfer between two blocks: the exchange under way ends within its time-out.
    explicit FtpSession(const FtpTimeouts& timeouts, const std::atomic<bool>* stop = nullptr);
    ~FtpSession();  // closes the sockets without a QUIT
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    // Connects to host and port and reads the server's greeting. Throws FtpError.
    void connect(const std::string& host, uint16_t port);
    // USER, then PASS when asked for. The password appears in no error text.
    void login(const std::string& userName, const std::string& password);
    // CWD; when the server refuses it, MKD and CWD again. A refusal of the last throws FtpRefusal.
    void changeOrMakeDirectory(const std::string& folder);
    void setBinary();
    // STOR name over a passive data connection, then the server's transfer reply.
    void store(const std::string& name, const uint8_t* data, size_t size);
    // QUIT; failures are ignored, the connection closes either way.
    void quit() noexcept;

private:
    struct Reply {
        int code = 0;
        std::string text;  // every line, made printable
    };

    Reply command(const std::string& verb, const std::string& argument = {});
    Reply readReply();
    bool readLine(std::string& line, std::chrono::steady_clock::time_point deadline);
    void sendAll(int fd, const uint8_t* data, size_t size, std::chrono::milliseconds stall, const char* what);
    int openDataConnection();
    std::string describe(const char* step, const Reply& reply) const;

    void checkStop() const;

    FtpTimeouts timeouts_;
    const std::atomic<bool>* stop_;
    int control_ = -1;
    std::string buffer_;  // received control bytes not yet taken as lines
    std::string password_;
};

}  // namespace QNLib::Network
