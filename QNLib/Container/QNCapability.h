// Capability and CapabilityList: the typed, editable parameters of a device type or a container,
// from which the settings sheets build their fields and the API lists a camera type's settings.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QNLib/Container/QNParamName.h"

namespace QNLib {

class Container;

// One editable parameter: its kind, its default, its flags and, for a choice, the values with the
// labels the user sees. A plain value type.
class Capability {
public:
    // Stored as these numbers in the archive and named by kindToString in the API.
    enum class Kind : int { Bool = 100, Int = 101, String = 102, StringEnum = 103 };
    static constexpr int kFlagOptional = 1;  // the value may stay empty
    static constexpr int kFlagReadOnly = 2;  // shown but not editable

    Kind getKind() const { return kind_; }
    void setKind(Kind kind) { kind_ = kind; }
    // The default of a Bool (0 or 1) or Int capability.
    int getDefaultInt() const { return defaultInt_; }
    void setDefaultInt(int value) { defaultInt_ = value; }
    // The default of a String or StringEnum capability.
    const std::string& getDefaultString() const { return defaultString_; }
    void setDefaultString(std::string value) { defaultString_ = std::move(value); }

    int getFlags() const { return flags_; }
    void setFlags(int flags) { flags_ = flags; }
    bool isOptional() const { return (flags_ & kFlagOptional) != 0; }
    bool isReadOnly() const { return (flags_ & kFlagReadOnly) != 0; }
    void setOptional(bool optional);
    void setReadOnly(bool readOnly);

    int getValuesCount() const { return static_cast<int>(values_.size()); }
    // Appends one choice: the label is what the user sees, the value what the parameter stores.
    void addValue(std::string label, std::string value);
    void addIntValue(std::string label, int value);
    void clearValues();
    // The choice at the index; the index must be below getValuesCount().
    const std::string& getValue(int index) const;
    const std::string& getLabel(int index) const;
    // The index of the first value equal to the text; 0 when none is, so a value that is not in the
    // list shows as the first choice.
    int indexOfValue(std::string_view text) const;

    // The choices' values and labels, one label per value in the same order.
    const std::vector<std::string>& values() const { return values_; }
    const std::vector<std::string>& labels() const { return labels_; }
    // Replaces every choice at once (loading a stored capability). Two lists of different lengths
    // are refused with -1 and a log line, and the choices stay as they were; 0 otherwise.
    int setChoices(std::vector<std::string> values, std::vector<std::string> labels);

    // "Bool", "Int", "String", "StringEnum"; "" for any other number.
    static std::string kindToString(Kind kind);
    // "Bool", "Int" and "StringEnum" exactly as written; any other text (the empty one, another
    // letter case) is String.
    static Kind kindFromString(std::string_view text);

private:
    // In the order of the stored form.
    Kind kind_ = static_cast<Kind>(0);
    int defaultInt_ = 0;
    std::string defaultString_;
    int flags_ = 0;
    std::vector<std::string> values_;
    std::vector<std::string> labels_;
};

// The capabilities of a container or a device type by parameter code. Iteration visits the 18
// leading codes first (Name, Address, Port, Protocol, UserName, Password, the motion settings, ...)
// in ascending code order, then every other code in ascending order: a leading code is its own key,
// any other code is keyed by code + 30000. No lock: one thread at a time, like its container.
class CapabilityList {
public:
    using Map = std::map<int, Capability>;  // key (see keyOf) to capability

    int size() const { return static_cast<int>(map_.size()); }
    // The entry at the index in key order, with its code and a pointer to the stored capability
    // (valid until the list changes): 0, or -1 when the index is out of range.
    int getAt(int index, ParamName& code, const Capability*& capability) const;
    int getAt(int index, ParamName& code, Capability*& capability);
    // 0 and a pointer to the stored capability of the code, or -1.
    int find(ParamName code, const Capability*& capability) const;
    int find(ParamName code, Capability*& capability);
    bool contains(ParamName code) const;
    // Stores a copy under the code, replacing an entry of the same code.
    void set(ParamName code, const Capability& capability);
    void remove(ParamName code);
    void clear() { map_.clear(); }

    // Rewrites the keys of a list read from an archive of class version 0, whose lists keyed a
    // leading code by its index in the leading-code table minus 18 (still older ones minus 17) and
    // any other code by itself. An entry whose key fits neither scheme (only a damaged archive holds
    // one) is dropped with a log line.
    void upgradeKeys();

    // The standard capabilities, each stored with set().
    void addNameCapability();
    void addAddressCapability();
    void addPortCapability();
    void addProtocolCapability(const std::string& defaultText);
    void addUserNameCapability(const std::string& defaultText);
    void addPasswordCapability(const std::string& defaultText);
    // ServerMotionDetection and ServerMotionDetectionThreshold.
    void addServerMotionDetectionCapabilities();
    void addServerFaceDetectionCapability();
    void addContinuousRecordingFramerateCapability();
    void addEventRecordingFramerateCapability();
    void addFishEyeCapability();
    void addiPhoneNotificationCooldownCapability();
    void addEmailCooldownCapability();
    void addFtpUploadCapability();
    void addCloudUploadModeCapability();
    // Schedule, ScheduleInEvent, ScheduleMailOnMotion and ScheduleNotifyiPhoneOnMotion, with one
    // choice per child of the schedules container in list order (label its Name, value its Id, both
    // inherited); no choices when schedules is null or has no children.
    void addScheduleCapabilities(const Container* schedules);
    // The same with the choices given as (label, value) pairs.
    void addScheduleCapabilities(const std::vector<std::pair<std::string, std::string>>& choices);
    void addRtspDriverCapability();
    void addCloudPlanCapability();
    // A choice of the decimal numbers first to last inclusive (none when last is below first).
    void addIntRangeCapability(ParamName code, int first, int last, int defaultValue, bool optional);

    // The map key of a code, and the code of a key.
    static int keyOf(ParamName code);
    static ParamName codeOfKey(int key);

    // The keyed entries, for the stored forms of the model (keys as keyOf assigns them).
    const Map& keyedEntries() const { return map_; }
    Map& keyedEntries() { return map_; }

private:
    Map map_;
};

}  // namespace QNLib
