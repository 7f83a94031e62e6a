// Support for the FTP upload tests: the peer servers of ftp_peers.py, test files, and waiting for
// the upload thread's history.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "QNLib/Network/FTP/FtpUploadThread.h"
#include "tests/http/LoaderTestSupport.h"

namespace QNTest {

// ftp_peers.py with the arguments; port() is the port of its "READY <port>" line.
class FtpPeer {
public:
    explicit FtpPeer(const std::vector<std::string>& args);
    int port() const { return port_; }
    // Reads the peer's lines until one equals line; false at the deadline.
    bool waitLine(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Lines equal to line read so far, without waiting.
    int seen(const std::string& line) const;

private:
    PeerProcess process_;
    int port_ = 0;
    std::vector<std::string> lines_;
};

// pyftpdlib with one user whose home is home; readLimit > 0 throttles its data connections.
std::vector<std::string> pyftpdArgs(const std::filesystem::path& home, const std::string& user,
                                    const std::string& password, int readLimit = 0);

// Writes size pseudo-random bytes (from seed) to path.
void writeTestFile(const std::filesystem::path& path, size_t size, unsigned seed);
// True when cmp finds both files equal.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);
// The filetime of an RFC 3339 text.
uint64_t ticksOf(const std::string& text);

// Settings for a server on 127.0.0.1.
QNLib::Network::FtpSettings ftpSettings(int port, const std::string& user, const std::string& password,
                                        const std::string& folder = {});
// An item of camera for path starting at the RFC 3339 time.
QNLib::Network::FtpUploadItem uploadItem(const std::filesystem::path& path, int camera,
                                         const std::string& start);

// Polls the history every 20 ms until done holds or 120 s have passed; done's last answer.
bool waitHistory(const QNLib::Network::FtpUploadThread& thread,
                 const std::function<bool(const std::vector<QNLib::Network::FtpHistoryEntry>&)>& done);
// Waits until the entry with id has ended (result neither waiting nor sending); the entry, or one
// with id 0 at the deadline.
QNLib::Network::FtpHistoryEntry waitEntry(const QNLib::Network::FtpUploadThread& thread, int id);

// Short time-outs for servers that stall on purpose.
QNLib::Network::FtpUploadOptions shortTimeouts(std::chrono::milliseconds reply,
                                               std::chrono::milliseconds data);

}  // namespace QNTest
