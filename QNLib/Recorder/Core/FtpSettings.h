// The server settings the recorder hands to the process's FTP upload thread, made from its first
// FTP account, and the one call through which they go. Until the upload thread exists, the
// installed receiver logs that settings came (never their values) and drops them.
#pragma once

#include <memory>
#include <string>

#include "QNLib/Container/QNContainer.h"

namespace QNLib::Network {

struct FtpSettings {
    std::string server;  // empty: no FTP server
    int port = 0;        // used as an unsigned 16-bit value
    std::string userName;
    std::string password;
    std::string folder;          // remote base folder, may be empty
    std::string recorderFolder;  // "rec__" and the ASCII letters and digits of the recorder's Name
};

// Called on the recorder service thread; an implementation copies the settings.
class IFtpSettingsSink {
public:
    virtual ~IFtpSettingsSink() = default;
    virtual void setSettings(const FtpSettings& settings) = 0;
};

}  // namespace QNLib::Network

namespace QNLib::Recorder {

// The settings of an FTP account (Address, Port, UserName, Password, F) for a recorder named
// recorderName.
Network::FtpSettings makeFtpSettings(const Container& account, const std::string& recorderName);

// The process's receiver of FTP settings; null puts the logging stand-in back. Service thread.
void setFtpSettingsSink(std::shared_ptr<Network::IFtpSettingsSink> sink);
Network::IFtpSettingsSink& ftpSettingsSink();

}  // namespace QNLib::Recorder
