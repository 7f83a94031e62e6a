// The common base of all device types: keeps the info strings and request templates and gives
// the default answer of every operation but category, display name and type id.
#pragma once

#include <map>
#include <string>

#include "QNLib/Container/QNParamName.h"
#include "QNLib/Devices/IHttpApi.h"

namespace QNLib {

class BaseHttpApi : public IHttpApi {
public:
    std::string getModelName() const override;          // getFriendlyName
    std::string getExtraInfo() const override;          // empty
    bool supportsDirectAccess() const override;         // true
    bool supportsDirectControl() const override;        // true
    std::string getInfoString(int key) const override;  // empty for a missing key
    int getMaxLiveStreams() const override;             // -1
    // The stored template; without one, id 31 gives the root probe "{15}://{3}:{9}/".
    bool getRequest(int id, HttpApiRequest& out) const override;
    // Through getRequest, so that an override counts.
    bool hasRequest(int id) const override;
    const std::set<Resolution>* getResolutions() const override;  // null
    bool requiresSession() const override;                        // false
    int getDefaultPort() const override;                          // 80
    std::string getDefaultUserName() const override;              // empty
    std::string getDefaultPassword() const override;              // empty
    bool hasRecordedVideo() const override;                       // false
    int getNumberOfInputs() const override;                       // 0
    bool supportsQuality() const override;                        // false
    std::string getQualityValue(int level) const override;        // empty
    // One list shared by every type that does not override it: Name, Address, Port (80) and
    // Protocol ("http" / "https", default "http").
    const CapabilityList* getCapabilities() const override;
    int getPtzCapabilities() const override;                       // 0
    int getPtzPresetCount() const override;                        // 0
    std::vector<PtzPreset> getPtzPresets() const override;         // empty
    std::vector<std::string> getBonjourPrefixes() const override;  // empty
    int getReservedValue() const override;                         // 0
    int getInitRequestParser(
        int id,
        std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const override;           // -1
    std::shared_ptr<Network::Parser::IInitVideoParser> createInitVideoParser() const override;  // null

    // The six-entry list that most camera types start theirs from: Name, Address, Port (80),
    // Protocol ("http" / "https", default "http"), UserName and Password (optional, empty).
    static CapabilityList cameraCapabilities();
    // That list with code a StringEnum of the texts "1" to last, each its own label, and the
    // given default: a camera's input channel or frame rate.
    static CapabilityList cameraCapabilitiesWithChoices(ParamName code, int last, const std::string& chosen);

protected:
    BaseHttpApi() = default;
    BaseHttpApi(const BaseHttpApi&) = default;
    BaseHttpApi& operator=(const BaseHttpApi&) = delete;
    ~BaseHttpApi() = default;

    // Filled by the derived type's constructor (or its setters) and only read afterwards.
    std::map<int, std::string> infoStrings_;
    std::map<int, HttpApiRequest> requests_;
};

}  // namespace QNLib
