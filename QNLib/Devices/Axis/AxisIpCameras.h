// The Axis camera types: the maker's HTTP interface in three generations ("VAPIX" 3, 2 and 1), each
// in a one-input and a four-input form. No registry holds them: a camera gets one by binding it,
// and the Axis init-reply parsers move it between them (a newer generation to an older one, one
// input to four). Each type is a process-wide singleton, made on first use and never destroyed;
// its requests, capabilities, sizes and Bonjour prefixes are built with it and only read after.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

// Generation 3: the parameter list (whose error replies go to the parser), MJPEG, sound, PTZ and
// presets, the camera's motion stream (request 300) and its size list (104), which nothing opens.
class AxisVapix3IpCamera : public BaseHttpApi {
public:
    static AxisVapix3IpCamera* instance();

    int getCategory() const override;                             // DeviceCategory::Camera
    std::string getFriendlyName() const override;                 // "Axis | JPEG (Autodetect Camera Model)"
    std::string getDeviceType() const override;                   // "Axis.IpCamera.VAPIX3"
    const std::set<Resolution>* getResolutions() const override;  // 160x120, 320x240, 640x480
    bool supportsQuality() const override;                        // true
    // Levels 0 (and below) Good "60", 1 Better "45", 2 (and above) Best "30": the compression.
    std::string getQualityValue(int level) const override;
    // Name, Address, Port, Protocol, UserName, Password, Quality, FramesPerSecond.
    const CapabilityList* getCapabilities() const override;
    std::vector<std::string> getBonjourPrefixes() const override;  // "AXIS"
    // A new Axis init-reply parser for every request; 0.
    int getInitRequestParser(int id,
                             std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const override;

protected:
    AxisVapix3IpCamera();
    ~AxisVapix3IpCamera() = default;
};

// The same requests; InputChannel among the capabilities.
class AxisVapix3IpCamera4Channels : public AxisVapix3IpCamera {
public:
    static AxisVapix3IpCamera4Channels* instance();

    std::string getDeviceType() const override;  // "Axis.IpCamera.VAPIX3.4channels"
    // Name, Address, Port, Protocol, UserName, Password, Quality, InputChannel, FramesPerSecond.
    const CapabilityList* getCapabilities() const override;

private:
    AxisVapix3IpCamera4Channels() = default;
    ~AxisVapix3IpCamera4Channels() = default;
};

// Generation 2: the parameter list, one JPEG per request (sent with the camera's address as the
// referrer), sound, PTZ and presets.
class AxisVapix2IpCamera : public BaseHttpApi {
public:
    static AxisVapix2IpCamera* instance();

    int getCategory() const override;                             // DeviceCategory::Camera
    std::string getFriendlyName() const override;                 // "Axis | JPEG (Old Models: Version 2)"
    std::string getDeviceType() const override;                   // "Axis.IpCamera.VAPIX2"
    const std::set<Resolution>* getResolutions() const override;  // 160x120, 320x240, 640x480
    bool supportsQuality() const override;                        // true
    std::string getQualityValue(int level) const override;        // as generation 3
    // Name, Address, Port, Protocol, UserName, Password, Quality.
    const CapabilityList* getCapabilities() const override;
    int getInitRequestParser(int id,
                             std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const override;

protected:
    AxisVapix2IpCamera();
    ~AxisVapix2IpCamera() = default;
};

class AxisVapix2IpCamera4Channels : public AxisVapix2IpCamera {
public:
    static AxisVapix2IpCamera4Channels* instance();

    std::string getDeviceType() const override;  // "Axis.IpCamera.VAPIX2.4channels"
    // Name, Address, Port, Protocol, UserName, Password, Quality, InputChannel.
    const CapabilityList* getCapabilities() const override;

private:
    AxisVapix2IpCamera4Channels() = default;
    ~AxisVapix2IpCamera4Channels() = default;
};

// Generation 1: one record serves init request 0 and the live picture, a JPEG. The Quality
// capability is listed although the requests take no quality (generation 2's lists).
class AxisVapix1IpCamera : public BaseHttpApi {
public:
    static AxisVapix1IpCamera* instance();

    int getCategory() const override;                             // DeviceCategory::Camera
    std::string getFriendlyName() const override;                 // "Axis | JPEG (Old Models: Version 1)"
    std::string getDeviceType() const override;                   // "Axis.IpCamera.VAPIX1"
    const std::set<Resolution>* getResolutions() const override;  // 160x120, 320x240, 640x480
    // Name, Address, Port, Protocol, UserName, Password, Quality.
    const CapabilityList* getCapabilities() const override;
    int getInitRequestParser(int id,
                             std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const override;

protected:
    AxisVapix1IpCamera();
    ~AxisVapix1IpCamera() = default;
};

class AxisVapix1IpCamera4Channels : public AxisVapix1IpCamera {
public:
    static AxisVapix1IpCamera4Channels* instance();

    std::string getDeviceType() const override;  // "Axis.IpCamera.VAPIX1.4channels"
    // Name, Address, Port, Protocol, UserName, Password, Quality, InputChannel.
    const CapabilityList* getCapabilities() const override;

private:
    AxisVapix1IpCamera4Channels() = default;
    ~AxisVapix1IpCamera4Channels() = default;
};

// True when api is one of the six singletons.
bool isAxisApi(const IHttpApi* api);
// True for both generation 1 types, whose init request fetches a picture.
bool isAxisGeneration1(const IHttpApi* api);
// The four-input type of api's generation; null when api is no Axis type.
IHttpApi* axisFourInputTypeOf(const IHttpApi* api);
// Where a one-input type of generation 3 or 2 goes when its init reply is no parameter list: the
// one-input type of the next older generation. Null for every other type.
IHttpApi* axisOlderGenerationOf(const IHttpApi* api);

}  // namespace QNLib
