// The recorder service: builds the recorder from the service record on the service thread's loop,
// starts it, turns SIGINT, SIGTERM and SIGQUIT into an orderly end and is the recorder's program
// terminator.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/signal_set.hpp>

#include "QNLib/Recorder/Core/Recorder.h"
#include "QNLib/Util/IProgramTerminator.h"
#include "QNLib/Util/IoService.h"

namespace QNLib {

// What the service is built from; the service thread fills it from the data folder.
struct NVRServiceParams {
    std::string configFile;
    std::string databaseFolder;
    std::string storageFolder;
    std::string sslFolder;
    std::string applicationName;
    std::vector<uint8_t> webArchive;  // the web front end's ZIP archive; empty without one
    // The notification engines' settings: the mail thread's time-outs, queue bound and
    // certificate options, the FTP upload time-outs, the push gateway client's gateway, CA file,
    // certificate file and pass phrase.
    Network::MailSettings mail;
    Network::FtpTimeouts ftpTimeouts;
    Server::APNSSettings push;
};

// The recorder could not start (its code and the reason in what()).
class NVRServiceError : public std::runtime_error {
public:
    NVRServiceError(int code, const std::string& reason) : std::runtime_error(reason), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// Made, used and destroyed on the service thread.
class NVRService : public IProgramTerminator {
public:
    // Creates and starts the recorder with the record's notification settings, then sets up the
    // signals; throws NVRServiceError when the recorder does not start (logged).
    NVRService(BoostIoServicePtr loop, const NVRServiceParams& params,
               Recorder::RecorderOptions options = {});
    ~NVRService();
    NVRService(const NVRService&) = delete;
    NVRService& operator=(const NVRService&) = delete;

    // Moves the error log aside to old.log in the log folder, stops everything (stop) and keeps how
    // the program is to end.
    void terminate(Termination how) override;
    // Stops the signal wait and the recorder, then ends the loop. A second call does nothing.
    void stop();
    // Runs the loop until it is stopped; the loop's errors are thrown as system errors.
    void run();
    std::string getLocalAccessToken();

    // How the last terminate asked the program to end; none when nothing asked.
    std::optional<Termination> termination() const { return termination_; }
    const std::shared_ptr<Recorder::Recorder>& recorder() const { return recorder_; }
    const NVRServiceParams& params() const { return params_; }

private:
    void waitForSignal();

    BoostIoServicePtr ioService_;
    std::shared_ptr<Recorder::Recorder> recorder_;
    std::unique_ptr<boost::asio::signal_set> signals_;
    NVRServiceParams params_;
    std::optional<Termination> termination_;
    bool stopped_ = false;
};

}  // namespace QNLib
