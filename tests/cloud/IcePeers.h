// The HTTP-over-ICE peers as a test runs them: ice_recorder_peer (the recorder service with one
// ICE channel) on a data folder of its own with the camera simulator as its camera, and
// ice_viewer_peer (the viewer's channel and loaders), each started here or inside a network
// namespace; the test carries their candidate texts, prepares the recorder over HTTPS with curl,
// and asks the viewer for requests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace QNCloudTest {

// A child process spoken to by lines: standard input from the test, standard output read back,
// standard error into a log file. Ended with SIGTERM (then SIGKILL) on destruction.
class LinePeer {
public:
    LinePeer(const std::vector<std::string>& argv, const std::filesystem::path& log);
    ~LinePeer();
    LinePeer(const LinePeer&) = delete;
    LinePeer& operator=(const LinePeer&) = delete;

    void send(const std::string& line);
    // The first unread line that begins with prefix (other lines stay unread, and all are kept in
    // output()); "" when none came within the timeout or the process ended.
    std::string waitFor(const std::string& prefix, std::chrono::milliseconds timeout);
    // Whether a line beginning with prefix was read so far.
    bool saw(const std::string& prefix) const;
    // Closes standard input and waits for the exit: its status, -1 when it did not end in time or
    // died by a signal.
    int finish(std::chrono::milliseconds timeout);
    bool running();
    const std::string& output() const { return output_; }
    std::string log() const;

private:
    bool readSome(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
    std::string output_;
    std::vector<std::string> unread_;
    std::filesystem::path log_;
    bool exited_ = false;
};

// One field of a viewer result line ("status", "length", "sha256", "error", "samples").
std::string resultField(const std::string& line, const std::string& field);
std::string sha256Hex(const std::string& bytes);

// Where each party runs and how the viewer reaches STUN.
struct IcePlaces {
    std::vector<std::string> recorder;  // command prefix (empty: this namespace)
    std::vector<std::string> viewer;
    std::string stun;  // address:port as the peers reach it
};

// A recorder peer with the camera simulator, and a viewer peer, connected over ICE.
class IcePeers {
public:
    IcePeers(const IcePlaces& places, const std::filesystem::path& folder);
    ~IcePeers();

    // Starts the simulator and the recorder, adds the users "admin" (full rights) and "viewer"
    // (read-only), waits for the camera to stream, uploads a map picture of nearly 2 MiB over
    // HTTPS. Failures are test failures.
    void prepareRecorder();
    // Starts the viewer and carries the texts both ways; true once the viewer reports CONNECTED
    // within the deadline (nothing else is asserted).
    bool connect(std::chrono::seconds deadline);
    // One GET (or POST with a body) through the viewer; the RESULT line ("" at the deadline).
    std::string request(const std::string& path, const std::string& credentials,
                        std::chrono::seconds deadline, const std::string& postBody = "");
    // The same in two halves, so that requests run side by side: the request's name, then its
    // RESULT line ("" at the deadline).
    std::string startRequest(const std::string& path, const std::string& credentials,
                             const std::string& postBody = "");
    std::string result(const std::string& name, std::chrono::seconds deadline);
    std::string stream(const std::string& path, const std::string& credentials, int seconds,
                       const std::filesystem::path& dump);
    // curl over HTTPS in the recorder's place, as the token's holder or a user: the body.
    std::string curlHttps(const std::string& credentials, const std::string& path,
                          const std::string& extra = "");
    // Ends both peers through their input: their exit statuses (0: clean, leaks included).
    std::pair<int, int> finish();

    LinePeer* recorder() { return recorder_.get(); }
    LinePeer* viewer() { return viewer_.get(); }
    int cameraId() const { return cameraId_; }
    int mapId() const { return mapId_; }
    const std::string& mapPicture() const { return mapPicture_; }  // the bytes uploaded
    const std::string& token() const { return token_; }

private:
    std::string inRecorderPlace(const std::string& command) const;

    IcePlaces places_;
    std::filesystem::path folder_;
    std::unique_ptr<LinePeer> simulator_;
    std::unique_ptr<LinePeer> recorder_;
    std::unique_ptr<LinePeer> viewer_;
    int httpsPort_ = 0;
    std::string token_;
    std::string recorderSdp_;
    int cameraId_ = 0;
    int mapId_ = 0;
    std::string mapPicture_;
    int requests_ = 0;
};

// Requests over ICE need credentials as over HTTPS: without any, or with a wrong password, 401
// (the viewer's "Error in header" with the status kept); a read-only user reads and may not write.
void checkAdmission(IcePeers& peers);
// The requests every run makes (camera status equal to the HTTPS body, the map picture, 10 s of
// live video into folder) and what they give.
void checkIceRequests(IcePeers& peers, const std::filesystem::path& folder);

}  // namespace QNCloudTest
