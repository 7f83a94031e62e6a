// Capability, CapabilityList and the builders of the standard capabilities with their choices.
#include "QNLib/Container/QNCapability.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <iterator>

#include "QNLib/Util/Log.h"

namespace QNLib {
namespace {

using Kind = Capability::Kind;

// The leading codes, in the order of the table whose indexes version-0 archives used as keys.
constexpr std::array<ParamName, 18> kLeadingCodes = {
    Name,
    Address,
    Port,
    Protocol,
    UserName,
    Password,
    ServerMotionDetection,
    ServerMotionDetectionThreshold,
    ServerFaceDetection,
    InputChannel,
    FramesPerSecond,
    Duration,
    ContinuousRecordingFramerateMilliseconds,
    EventRecordingFramerateMilliseconds,
    Schedule,
    ScheduleInEvent,
    ScheduleMailOnMotion,
    ScheduleNotifyiPhoneOnMotion,
};
constexpr int kOtherKeyOffset = 30000;
constexpr int kLeadingCount = static_cast<int>(kLeadingCodes.size());
// In a version-0 list the Protocol capability sat under -14 when the keys were the index minus 17.
constexpr int kOldProtocolKey = -14;

Capability makeCapability(Kind kind, int defaultInt, std::string defaultText, int flags) {
    Capability capability;
    capability.setKind(kind);
    capability.setDefaultInt(defaultInt);
    capability.setDefaultString(std::move(defaultText));
    capability.setFlags(flags);
    return capability;
}

Capability makeChoice(std::string defaultText, int flags) {
    return makeCapability(Kind::StringEnum, 0, std::move(defaultText), flags);
}

void addNoYesChoices(Capability& capability) {
    capability.addValue("No", "0");
    capability.addValue("Yes", "1");
}

// Frame intervals in milliseconds between recorded images: n images per second for n from 2 to 10.
void addImagesPerSecondChoices(Capability& capability) {
    capability.addValue("1 Image per Second", "1000");
    for (int n = 2; n <= 10; ++n) capability.addIntValue(std::to_string(n) + " Images per Second", 1000 / n);
}

void addCooldownChoices(Capability& capability) {
    static const std::pair<const char*, int> kChoices[] = {
        {"Do not wait", 0},        {"Wait 1 minute", 60},     {"Wait 2 minutes", 120},
        {"Wait 3 minutes", 180},   {"Wait 4 minutes", 240},   {"Wait 5 minutes", 300},
        {"Wait 10 minutes", 600},  {"Wait 20 minutes", 1200}, {"Wait 30 minutes", 1800},
        {"Wait 40 minutes", 2400}, {"Wait 1 hour", 3600},     {"Wait 2 hours", 7200},
    };
    for (const auto& [label, seconds] : kChoices) capability.addIntValue(label, seconds);
}

void addUploadChoices(Capability& capability) {
    capability.addValue("Upload Events only", "2");
    capability.addValue("Upload Events and Continuous Video", "3");
    capability.addValue("Do not upload video", "0");
}

}  // namespace

void Capability::setOptional(bool optional) {
    flags_ = optional ? (flags_ | kFlagOptional) : (flags_ & ~kFlagOptional);
}

void Capability::setReadOnly(bool readOnly) {
    flags_ = readOnly ? (flags_ | kFlagReadOnly) : (flags_ & ~kFlagReadOnly);
}

void Capability::addValue(std::string label, std::string value) {
    labels_.push_back(std::move(label));
    values_.push_back(std::move(value));
}

void Capability::addIntValue(std::string label, int value) {
    addValue(std::move(label), std::to_string(value));
}

void Capability::clearValues() {
    values_.clear();
    labels_.clear();
}

const std::string& Capability::getValue(int index) const {
    assert(index >= 0 && index < getValuesCount() && "index < getValuesCount()");
    return values_[static_cast<size_t>(index)];
}

const std::string& Capability::getLabel(int index) const {
    assert(index >= 0 && index < getValuesCount() && "index < getValuesCount()");
    return labels_[static_cast<size_t>(index)];
}

int Capability::indexOfValue(std::string_view text) const {
    for (size_t i = 0; i < values_.size(); ++i) {
        if (values_[i] == text) return static_cast<int>(i);
    }
    return 0;
}

int Capability::setChoices(std::vector<std::string> values, std::vector<std::string> labels) {
    if (values.size() != labels.size()) {
        logErrorCode(__FILE__, __LINE__, "capability choices: values and labels differ in number",
                     static_cast<int>(values.size()));
        return -1;
    }
    values_ = std::move(values);
    labels_ = std::move(labels);
    return 0;
}

std::string Capability::kindToString(Kind kind) {
    switch (kind) {
        case Kind::Bool:
            return "Bool";
        case Kind::Int:
            return "Int";
        case Kind::String:
            return "String";
        case Kind::StringEnum:
            return "StringEnum";
    }
    return "";
}

Capability::Kind Capability::kindFromString(std::string_view text) {
    if (text == "Bool") return Kind::Bool;
    if (text == "Int") return Kind::Int;
    if (text == "StringEnum") return Kind::StringEnum;
    return Kind::String;
}

int CapabilityList::keyOf(ParamName code) {
    for (ParamName leading : kLeadingCodes) {
        if (leading == code) return code;
    }
    return code + kOtherKeyOffset;
}

ParamName CapabilityList::codeOfKey(int key) {
    // From kOtherKeyOffset on, not above it: code 0 (a capability read under an unknown parameter
    // name) is stored under exactly 30000 and must read back as 0, or find(0) misses what set(0) stored.
    return static_cast<ParamName>(key >= kOtherKeyOffset ? key - kOtherKeyOffset : key);
}

int CapabilityList::getAt(int index, ParamName& code, const Capability*& capability) const {
    if (index < 0 || index >= size()) return -1;
    auto it = std::next(map_.begin(), index);
    code = codeOfKey(it->first);
    capability = &it->second;
    return 0;
}

int CapabilityList::getAt(int index, ParamName& code, Capability*& capability) {
    const Capability* found = nullptr;
    if (std::as_const(*this).getAt(index, code, found) != 0) return -1;
    capability = const_cast<Capability*>(found);
    return 0;
}

int CapabilityList::find(ParamName code, const Capability*& capability) const {
    // Compared by the code read back, so an entry under a key that keyOf would not give (one read
    // from an old archive) is still found.
    for (const auto& [key, stored] : map_) {
        if (codeOfKey(key) == code) {
            capability = &stored;
            return 0;
        }
    }
    return -1;
}

int CapabilityList::find(ParamName code, Capability*& capability) {
    const Capability* found = nullptr;
    if (std::as_const(*this).find(code, found) != 0) return -1;
    capability = const_cast<Capability*>(found);
    return 0;
}

bool CapabilityList::contains(ParamName code) const {
    const Capability* found = nullptr;
    return find(code, found) == 0;
}

void CapabilityList::set(ParamName code, const Capability& capability) {
    map_.insert_or_assign(keyOf(code), capability);
}

void CapabilityList::remove(ParamName code) {
    map_.erase(keyOf(code));
}

void CapabilityList::upgradeKeys() {
    Map entries = std::move(map_);
    map_.clear();
    auto protocol = entries.find(kOldProtocolKey);
    const int shift = protocol != entries.end() && protocol->second.getDefaultString() == "http" ? -1 : 0;
    for (auto& [oldKey, capability] : entries) {
        if (oldKey >= 0) {
            map_.insert_or_assign(oldKey + kOtherKeyOffset, std::move(capability));
            continue;
        }
        const int index = oldKey + shift + kLeadingCount;
        if (index < 0) {
            logErrorCode(__FILE__, __LINE__,
                         "capability list: key of an old archive out of range, entry dropped", oldKey);
            continue;
        }
        map_.insert_or_assign(kLeadingCodes[static_cast<size_t>(index)], std::move(capability));
    }
}

void CapabilityList::addNameCapability() {
    set(Name, makeCapability(Kind::String, 0, "", 0));
}

void CapabilityList::addAddressCapability() {
    set(Address, makeCapability(Kind::String, 0, "", 0));
}

void CapabilityList::addPortCapability() {
    set(Port, makeCapability(Kind::Int, 80, "", 0));
}

void CapabilityList::addProtocolCapability(const std::string& defaultText) {
    Capability capability = makeChoice(defaultText, 0);
    capability.addValue("http", "http");
    capability.addValue("https", "https");
    set(Protocol, capability);
}

void CapabilityList::addUserNameCapability(const std::string& defaultText) {
    set(UserName, makeCapability(Kind::String, 0, defaultText, Capability::kFlagOptional));
}

void CapabilityList::addPasswordCapability(const std::string& defaultText) {
    set(Password, makeCapability(Kind::String, 0, defaultText, Capability::kFlagOptional));
}

void CapabilityList::addServerMotionDetectionCapabilities() {
    Capability detection = makeChoice("1", Capability::kFlagOptional);
    addNoYesChoices(detection);
    set(ServerMotionDetection, detection);
    Capability threshold = makeChoice("2", Capability::kFlagOptional);
    for (int level = 0; level <= 10; ++level) threshold.addIntValue(std::to_string(level), level);
    set(ServerMotionDetectionThreshold, threshold);
}

void CapabilityList::addServerFaceDetectionCapability() {
    set(ServerFaceDetection, makeCapability(Kind::Bool, 1, "", Capability::kFlagOptional));
}

void CapabilityList::addContinuousRecordingFramerateCapability() {
    Capability capability = makeChoice("2000", 0);
    capability.addValue("1 Image per Minute", "60000");
    capability.addValue("10 Seconds between Images", "10000");
    capability.addValue("5 Seconds between Images", "5000");
    capability.addValue("2 Seconds between Images", "2000");
    addImagesPerSecondChoices(capability);
    set(ContinuousRecordingFramerateMilliseconds, capability);
}

void CapabilityList::addEventRecordingFramerateCapability() {
    Capability capability = makeChoice("200", 0);
    addImagesPerSecondChoices(capability);
    set(EventRecordingFramerateMilliseconds, capability);
}

void CapabilityList::addFishEyeCapability() {
    Capability capability = makeChoice("1", Capability::kFlagOptional);
    addNoYesChoices(capability);
    set(FishEye, capability);
}

void CapabilityList::addiPhoneNotificationCooldownCapability() {
    Capability capability = makeChoice("0", 0);
    addCooldownChoices(capability);
    set(iPhoneNotificationCooldown, capability);
}

void CapabilityList::addEmailCooldownCapability() {
    Capability capability = makeChoice("0", 0);
    addCooldownChoices(capability);
    set(EmailCooldown, capability);
}

void CapabilityList::addFtpUploadCapability() {
    Capability capability = makeChoice("0", 0);
    addUploadChoices(capability);
    set(FtpUpload, capability);
}

void CapabilityList::addCloudUploadModeCapability() {
    Capability capability = makeChoice("0", 0);
    addUploadChoices(capability);
    set(CloudUploadMode, capability);
}

void CapabilityList::addScheduleCapabilities(
    const std::vector<std::pair<std::string, std::string>>& choices) {
    Capability capability = makeChoice("1", 0);
    for (const auto& [label, value] : choices) capability.addValue(label, value);
    set(Schedule, capability);
    set(ScheduleInEvent, capability);
    set(ScheduleNotifyiPhoneOnMotion, capability);
    capability.setDefaultString("2");
    set(ScheduleMailOnMotion, capability);
}

void CapabilityList::addRtspDriverCapability() {
    Capability capability = makeChoice("0", 0);
    capability.addValue("Live555", "0");
    capability.addValue("ffmpeg", "1");
    capability.addValue("Qunell", "2");
    set(RtspDriver, capability);
}

void CapabilityList::addCloudPlanCapability() {
    Capability capability = makeChoice("0", 0);
    capability.addValue("None", "0");
    capability.addValue("Backup and Store in Cloud for 30 days", "24");
    set(CloudPlan, capability);
}

void CapabilityList::addIntRangeCapability(ParamName code, int first, int last, int defaultValue,
                                           bool optional) {
    Capability capability =
        makeChoice(std::to_string(defaultValue), optional ? Capability::kFlagOptional : 0);
    // 64-bit counter: a range ending at INT_MAX must not wrap.
    for (int64_t n = first; n <= last; ++n) {
        capability.addIntValue(std::to_string(n), static_cast<int>(n));
    }
    set(code, capability);
}

}  // namespace QNLib
