// The headless program vistrel-recorder run by a test on a data folder of its own: started, read up
// to its "recording" line (the ports it bound and the token it printed), asked over curl, and
// ended with SIGTERM. The program starts itself again in the same process when the recorder asks
// for a restart; awaitStart reads that start's lines.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/api/ReplyLedger.h"
#include "tests/http/LoaderTestSupport.h"

namespace QNTest {

struct ProgramReply {
    int status = 0;
    std::string body;
};

class RecorderProgram {
public:
    // program is the path of vistrel-recorder; data and log folders lie under folder. extraArgs
    // follow the folder options (--demo-camera URL, say).
    RecorderProgram(std::string program, std::filesystem::path folder,
                    std::vector<std::string> extraArgs = {});

    // Starts the program (again, after stop, on the same folders) and reads its lines up to
    // "recording": false when they did not come within the deadline.
    bool start(std::chrono::seconds deadline = std::chrono::seconds(120));
    // Reads the lines of the program's next start, as after a restart it asked for itself.
    bool awaitStart(std::chrono::seconds deadline = std::chrono::seconds(120));
    // SIGTERM, then the exit status (-1 when it did not end within the deadline).
    int stop(std::chrono::seconds deadline = std::chrono::seconds(120));
    bool running() const { return process_ != nullptr; }
    int pid() const;

    // curl with args on the path ("http" or "https", -k), the body, if any, sent from a file so
    // that the shell sees none of it. "TOKEN" in args becomes the token. The reply is kept in the
    // run's ledger, as read by an administrator when the password is the token or the user is in
    // administrators.
    ProgramReply curl(const std::string& args, const std::string& path, const std::string& scheme = "http",
                      const std::string& body = "");
    // The same on an explicit port.
    ProgramReply curlPort(int port, const std::string& args, const std::string& path,
                          const std::string& scheme, const std::string& body = "");

    std::filesystem::path dataFolder() const { return folder_ / "data"; }
    std::filesystem::path logFolder() const { return folder_ / "log"; }
    std::filesystem::path database() const { return dataFolder() / "qn_storage/qndb/qnnvr.db"; }
    std::filesystem::path configFile() const { return dataFolder() / "qn_storage/qnnvr.config"; }
    const std::string& tokenObject() const { return tokenObject_; }

    // Of the last start.
    int httpPort = 0;
    int httpsPort = 0;
    std::string token;
    std::string output;  // every line the program printed, over all its starts
    std::set<std::string> administrators;

private:
    bool readStart(std::chrono::seconds deadline);

    std::string program_;
    std::filesystem::path folder_;
    std::vector<std::string> extraArgs_;
    std::string tokenObject_;
    std::unique_ptr<PeerProcess> process_;
};

}  // namespace QNTest
