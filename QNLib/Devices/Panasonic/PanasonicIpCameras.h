// The Panasonic camera types: the maker's protocol of "Get?Func=", "Set?Func=" and nphMotionJpeg
// requests (the Panasonic type) and the older cgi-bin protocol that needs a live-stream id before
// its video (the v1 type). No registry holds them and nothing binds the Panasonic type; the
// Panasonic init-reply parser moves a camera whose model is on the v1 list to the v1 type.
// Process-wide singletons, made on first use and never destroyed; their requests, capabilities,
// sizes and Bonjour prefixes are built with them.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

// Direction and zoom requests without stop requests.
class PanasonicNewIpCamera final : public BaseHttpApi {
public:
    static PanasonicNewIpCamera* instance();

    int getCategory() const override;              // DeviceCategory::Camera
    std::string getFriendlyName() const override;  // "Panasonic"
    std::string getDeviceType() const override;    // "Panasonic.IpCamera.New"
    // 320x240 with the command "320", 640x480 with "640": what ResolutionCmd sends.
    const std::set<Resolution>* getResolutions() const override;
    bool supportsQuality() const override;  // true
    // Levels 0 (and below) "Motion", 1 "Standard", 2 (and above) "Clarity".
    std::string getQualityValue(int level) const override;
    // Name, Address, Port, Protocol, UserName, Password, Quality, FramesPerSecond (1 to 10).
    const CapabilityList* getCapabilities() const override;
    std::vector<std::string> getBonjourPrefixes() const override;  // "PANASONIC"
    // A new Panasonic init-reply parser for every request; 0.
    int getInitRequestParser(int id,
                             std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const override;

private:
    PanasonicNewIpCamera();
    ~PanasonicNewIpCamera() = default;
};

// The live-stream id (request 116) goes before every connection of the video: its reader stores
// the id in Session, which the video request sends. Quality is listed but not supported.
class PanasonicOldIpCamera final : public BaseHttpApi {
public:
    static PanasonicOldIpCamera* instance();

    int getCategory() const override;                              // DeviceCategory::Camera
    std::string getFriendlyName() const override;                  // "Panasonic v1"
    std::string getDeviceType() const override;                    // "Panasonic.IpCamera.Old"
    const std::set<Resolution>* getResolutions() const override;   // as the Panasonic type
    const CapabilityList* getCapabilities() const override;        // the Panasonic type's list
    std::vector<std::string> getBonjourPrefixes() const override;  // "PANASONIC"
    int getInitRequestParser(int id,
                             std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const override;
    // A new reader of the live-id reply.
    std::shared_ptr<Network::Parser::IInitVideoParser> createInitVideoParser() const override;

private:
    PanasonicOldIpCamera();
    ~PanasonicOldIpCamera() = default;
};

}  // namespace QNLib
