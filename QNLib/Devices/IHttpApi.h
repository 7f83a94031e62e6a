// The device API: what one device type (a camera model or family, a video server, this system's
// recorder, a kind of local file) says about its devices and how to reach them.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QNLib/Devices/HttpApiRequest.h"

namespace QNLib {
class CapabilityList;
struct Resolution;

namespace Network::Parser {
class IInitRequestParser;
class IInitVideoParser;
}  // namespace Network::Parser

using PtzPreset = std::pair<std::string, std::string>;  // id, name

// A device type is one process-wide object, made on first use and never freed; callers hold it
// as a raw pointer (from DeviceApiFactory or a container). Types are immutable once built, so
// any thread may call any operation without a lock. Text results are returned by value; the
// pointers of getResolutions and getCapabilities point into data the type owns for the life of
// the process.
class IHttpApi {
public:
    // A DeviceCategory value.
    virtual int getCategory() const = 0;
    // The display name: the brand alone, or brand " | " model.
    virtual std::string getFriendlyName() const = 0;
    // The type id: unique, the registry key and the value of parameter 16 DeviceType. The generic
    // types' ids begin with a blank (" IpCamera.rtsp").
    virtual std::string getDeviceType() const = 0;
    virtual std::string getModelName() const = 0;
    virtual std::string getExtraInfo() const = 0;
    virtual bool supportsDirectAccess() const = 0;
    virtual bool supportsDirectControl() const = 0;
    // Keys 3 (description, the subtitle in the add menus), 4 (maker's product page), 6 (help URL).
    virtual std::string getInfoString(int key) const = 0;
    // How many live streams one server may have open at once; -1 for no limit.
    virtual int getMaxLiveStreams() const = 0;
    // Copies the template of the request id into out and answers true; false leaves out as it was.
    virtual bool getRequest(int id, HttpApiRequest& out) const = 0;
    virtual bool hasRequest(int id) const = 0;
    // The type's picture sizes, or null.
    virtual const std::set<Resolution>* getResolutions() const = 0;
    // Requests must wait until the device container's parameter 10001 IsSessionObtained is set.
    virtual bool requiresSession() const = 0;
    virtual int getDefaultPort() const = 0;
    virtual std::string getDefaultUserName() const = 0;
    virtual std::string getDefaultPassword() const = 0;
    // The device keeps recordings that can be played back.
    virtual bool hasRecordedVideo() const = 0;
    // The number of camera inputs of a video server.
    virtual int getNumberOfInputs() const = 0;
    // The type maps the quality levels 0 Good, 1 Better, 2 Best to values of its own.
    virtual bool supportsQuality() const = 0;
    virtual std::string getQualityValue(int level) const = 0;
    // The editable parameters of the type's devices; never null.
    virtual const CapabilityList* getCapabilities() const = 0;
    // PtzCapability flags.
    virtual int getPtzCapabilities() const = 0;
    // The number of numbered presets when the type gives no preset list.
    virtual int getPtzPresetCount() const = 0;
    virtual std::vector<PtzPreset> getPtzPresets() const = 0;
    // Service-name prefixes by which Bonjour discovery recognises the type.
    virtual std::vector<std::string> getBonjourPrefixes() const = 0;
    virtual int getReservedValue() const = 0;
    // 0 and parser set when the type parses the reply of that init request; -1 and parser
    // untouched when it does not.
    virtual int getInitRequestParser(int id,
                                     std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const = 0;
    // A parser of a video request's reply, or null.
    virtual std::shared_ptr<Network::Parser::IInitVideoParser> createInitVideoParser() const = 0;

protected:
    IHttpApi() = default;
    // A type built on another one (a derived camera-type definition) starts as a copy of it;
    // nobody else copies a type.
    IHttpApi(const IHttpApi&) = default;
    IHttpApi& operator=(const IHttpApi&) = delete;
    // Types are never destroyed through this interface.
    ~IHttpApi() = default;
};

}  // namespace QNLib
