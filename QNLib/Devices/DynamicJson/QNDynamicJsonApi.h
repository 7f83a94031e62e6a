// The device type built from one camera-type definition in JSON: its requests, editable
// parameters, picture sizes, PTZ description and init-reply parsers.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNResolution.h"
#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib::Devices {

// Built once at start-up by the collection (QNDynamicJsonApiColl.h) and never changed afterwards,
// so any thread may read it. A definition is one JSON object; every scalar is read as its text, so
// 9 and "9" are the same. The constructors throw boost::property_tree::ptree_error on malformed
// JSON, a missing required key or a required integer that is not one, and std::runtime_error on a
// rule filter that is no regular expression or a text nested deeper than kMaxJsonNesting; the
// collection logs the definition and goes on. An unknown request, parser or rule name is a defect
// of the built-in data and an assertion.
class DynamicJsonCamera final : public BaseHttpApi {
public:
    // A type from a definition without "baseClass".
    explicit DynamicJsonCamera(const std::string& definition);
    // A type that starts as a copy of base and takes the definition's keys on top; the base's
    // "defaultUserName", "defaultPassword" and "bonjourPrefixes" stay.
    DynamicJsonCamera(const DynamicJsonCamera& base, const std::string& definition);
    DynamicJsonCamera& operator=(const DynamicJsonCamera&) = delete;
    ~DynamicJsonCamera() = default;

    // The definition's "baseClass", empty when it has none. Reads the whole text, so it throws
    // as the constructors do on malformed JSON.
    static std::string getBaseClass(const std::string& definition);
    // The request id of a request name ("init0" ... "ptzGotoPreset"); -1 for any other text.
    static int enumOfRequest(const std::string& name);
    // "stream" 1, "one" 2, "rtp" 3, "tcp" 4; absent or any other text 2.
    static int readMode(const boost::property_tree::ptree& request);

    // Adds or replaces one request template and, when the request has "response", its parser.
    void addRequest(const boost::property_tree::ptree& request);
    // A second size of an area already there is dropped.
    void addResolution(const boost::property_tree::ptree& resolution);
    void readPtz(const boost::property_tree::ptree& ptz);

    // Registered hidden: found by id, never listed.
    bool isHidden() const { return hidden_; }

    int getCategory() const override;                             // DeviceCategory::Camera
    std::string getFriendlyName() const override;                 // "friendlyName"
    std::string getDeviceType() const override;                   // "name"
    std::string getModelName() const override;                    // "model", empty when not given
    const std::set<Resolution>* getResolutions() const override;  // never null, maybe empty
    std::string getDefaultUserName() const override;
    std::string getDefaultPassword() const override;
    bool hasRecordedVideo() const override;  // false
    const CapabilityList* getCapabilities() const override;
    int getPtzCapabilities() const override;
    int getPtzPresetCount() const override;
    std::vector<PtzPreset> getPtzPresets() const override;
    // "bonjourPrefixes" of the held definition (a derived type holds its base's).
    std::vector<std::string> getBonjourPrefixes() const override;
    int getInitRequestParser(int id,
                             std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const override;

private:
    DynamicJsonCamera(const DynamicJsonCamera&) = default;
    // "capabilities", "resolutions" and "ptz", read the same way for a base and a derived type.
    void readOptionalParts(const boost::property_tree::ptree& definition);

    boost::property_tree::ptree definition_;
    CapabilityList capabilities_;
    bool hidden_ = false;
    std::set<Resolution> resolutions_;
    std::map<int, std::shared_ptr<Network::Parser::IInitRequestParser>> responseParsers_;
    std::string defaultUserName_;
    std::string defaultPassword_;
    std::string friendlyName_;
    std::string name_;
    std::string model_;
    int32_t ptzCapabilities_ = 0;
    int32_t ptzPresetCount_ = 0;
    std::vector<PtzPreset> ptzPresets_;
};

}  // namespace QNLib::Devices
