// The FTP server settings that the recorder hands to the upload thread, and the one call through
// which they go.
#pragma once

#include <string>

namespace QNLib::Network {

struct FtpSettings {
    std::string server;  // empty: no FTP server
    int port = 0;        // 1 to 65535; any other value fails each upload before it connects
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
