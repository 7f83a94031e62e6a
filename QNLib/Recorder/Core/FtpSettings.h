// The FTP settings made from the recorder's first FTP account, and the receiver they go to. Until
// one is installed, a stand-in logs that settings came (never their values) and drops them.
#pragma once

#include <memory>
#include <string>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Network/FTP/FtpSettings.h"

namespace QNLib::Recorder {

// The settings of an FTP account (Address, Port, UserName, Password, F) for a recorder named
// recorderName.
Network::FtpSettings makeFtpSettings(const Container& account, const std::string& recorderName);

// The process's receiver of FTP settings; null puts the logging stand-in back. Service thread.
void setFtpSettingsSink(std::shared_ptr<Network::IFtpSettingsSink> sink);
Network::IFtpSettingsSink& ftpSettingsSink();

}  // namespace QNLib::Recorder
