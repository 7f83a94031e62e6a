// ParamValueMap: the parameters of one container, parameter code to text, with the text forms of
// integer and double values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "QNLib/Container/QNParamName.h"

namespace QNLib {

// Values are always text: integers are stored as their decimal text and doubles as "%f" text, and
// readers convert back. A value map carries no lock; its container's user serialises access.
class ParamValueMap {
public:
    using Map = std::map<ParamName, std::string>;  // ascending by code

    int size() const { return static_cast<int>(map_.size()); }
    // Whether the code is a key; an empty text is a value like any other.
    bool has(ParamName code) const { return map_.find(code) != map_.end(); }
    // The entry at the index in ascending code order: 0, or -1 when the index is out of range
    // (the outputs are then untouched).
    int getAt(int index, ParamName& code, std::string& text) const;
    // Inserts or replaces; for Name also replaces the stored copy of the name. Returns 0.
    int set(ParamName code, std::string text);
    // The value, or "" when absent.
    std::string get(ParamName code) const;
    // true and the value when present; false and text untouched when absent.
    bool tryGet(ParamName code, std::string& text) const;
    // The stored value, or null when absent; valid until the entry is removed or replaced.
    const std::string* find(ParamName code) const;
    // Erases the entry of the code, if any; the stored copy of the name stays.
    void remove(ParamName code);
    // Removes every entry; the stored copy of the name stays.
    void clear() { map_.clear(); }

    // The value most recently stored for Name through set(); empty until then.
    const std::string& getStoredName() const { return name_; }

    // Integer and double values in their text forms.
    int setInt(ParamName code, int value) { return set(code, intText(value)); }
    int setDouble(ParamName code, double value) { return set(code, doubleText(value)); }
    // The value read as intFromText / doubleFromText reads it; 0 when absent.
    int getInt(ParamName code) const;
    double getDouble(ParamName code) const;

    // The decimal text ("%d").
    static std::string intText(int value);
    // Six digits after the point ("%f"), with a point whatever the process locale is.
    static std::string doubleText(double value);
    // Read as C's atoi reads it in the C locale: leading white space, an optional sign, then the
    // leading digits; 0 when there is no number. A number beyond int's range gives INT_MAX or
    // INT_MIN (atoi leaves that undefined).
    static int intFromText(std::string_view text);
    // The same for 64 bits: a number beyond the range gives INT64_MAX or INT64_MIN.
    static int64_t int64FromText(std::string_view text);
    // Read as C's atof reads it in the C locale (a point, never a comma); 0 when there is no number.
    static double doubleFromText(std::string_view text);

    // Every entry, for the stored forms of the model.
    const Map& entries() const { return map_; }
    // Replaces every entry at once (loading a stored map); the stored copy of the name stays.
    void replaceEntries(Map entries) { map_ = std::move(entries); }

private:
    Map map_;
    std::string name_;
};

}  // namespace QNLib
