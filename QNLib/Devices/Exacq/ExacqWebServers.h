// The Exacq web-server types that the viewer's generic server client talks to: the 2.0 server,
// the 2.1 server with its key, trigger and PTZ interface, and two rebranded 2.0 editions. Their
// requests come from the Exacq template table (QNLib/Devices/RTSP/BuiltInTemplateTables.h). No
// registry holds them. Process-wide singletons, made on first use and never destroyed.
#pragma once

#include <string>

#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

// Login with a session, the server's camera list, one picture per request, search and playback
// of recordings, PTZ: the table's 2.0 rows. Every other answer the base's.
class ExacqWebServer20 : public BaseHttpApi {
public:
    static ExacqWebServer20* instance();

    int getCategory() const override;              // DeviceCategory::OtherNvr
    std::string getFriendlyName() const override;  // "Exacq Web Server 2.0"
    std::string getDeviceType() const override;    // "ExacqWebServer20"
    bool supportsDirectAccess() const override;    // false
    bool supportsDirectControl() const override;   // false
    bool hasRecordedVideo() const override;        // true
    bool supportsQuality() const override;         // true
    // "4" for level 0 and below, "6" for 1, "8" for 2 and above.
    std::string getQualityValue(int level) const override;

protected:
    ExacqWebServer20();
    ~ExacqWebServer20() = default;
    // Stores the rows the table gives the 2.1 server over the 2.0 rows.
    void addWebServer21Rows();
};

// The 2.0 table with the key (1) and trigger list (2) requests, the trigger switches (119, 120),
// and PTZ and presets by camera number and key, each a POST of one line feed.
class ExacqWebServer21 final : public ExacqWebServer20 {
public:
    static ExacqWebServer21* instance();

    std::string getFriendlyName() const override;  // "Exacq Web Server 2.1"
    std::string getDeviceType() const override;    // "ExacqWebServer21"

private:
    ExacqWebServer21();
    ~ExacqWebServer21() = default;
};

// A 2.0 server under another name.
class ExacqAmericanDynamics final : public ExacqWebServer20 {
public:
    static ExacqAmericanDynamics* instance();

    std::string getFriendlyName() const override;  // "Tyco HDVR"
    std::string getDeviceType() const override;    // "Exacq.WebServer.AM.20"

private:
    ExacqAmericanDynamics() = default;
    ~ExacqAmericanDynamics() = default;
};

// A 2.0 server under another name.
class ExacqIQeye final : public ExacqWebServer20 {
public:
    static ExacqIQeye* instance();

    std::string getFriendlyName() const override;  // "IQinVision IQsentry VMS"
    std::string getDeviceType() const override;    // "Exacq.WebServer.IQeye.20"

private:
    ExacqIQeye() = default;
    ~ExacqIQeye() = default;
};

// True when api is the 2.0 or the 2.1 singleton (not a rebranded edition).
bool isExacqWebServer(const IHttpApi* api);

}  // namespace QNLib
