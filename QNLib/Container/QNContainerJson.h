// The JSON form of containers, as the recorder's API and the viewer's requests carry them:
// parameters under their text names, every value a JSON string, children in an array "children".
// Written and read through Boost's property tree.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "QNLib/Container/QNContainer.h"

namespace QNLib::ContainerJson {

// The parameters to write or read; absent (std::nullopt) means every parameter.
using ParamList = std::optional<std::vector<ParamName>>;
// Additional key and text pairs written after the parameters (a key equal to a parameter's name
// replaces its value).
using ExtraPairs = std::map<std::string, std::string>;

// The JSON text of the container's own parameters (inherited values are not written) in ascending
// code order, and with children of all descendants, pretty-printed. Quirks that API peers read:
// a container with neither parameters nor children is the empty JSON string and a line break
// ("\"\"\n"); a parameter whose code has no text name and whose text is not empty cannot be
// written, which gives "{}" after a log line. Codes of 10000 and above are written like any other.
std::string toJson(const Container* container, bool withChildren);
std::string toJsonFlat(const Container* container);
std::string toJsonFiltered(const Container* container, bool withChildren, const ParamList& list,
                           const ExtraPairs& extra);
// "[" + toJsonFiltered of each direct child (same arguments) joined by "," + "]"; "[]" without children.
std::string childrenToJsonArray(const Container* container, bool withChildren, const ParamList& list,
                                const ExtraPairs& extra);

boost::property_tree::ptree toTree(const Container* container, const ParamList& list, const ExtraPairs& extra,
                                   bool withChildren);
// Adds the "children" array (every descendant, no extra pairs) to tree.
void addChildren(const Container* container, const ParamList& list, boost::property_tree::ptree& tree);

// A new container (fresh UUIDs, no parent) from JSON text that comes from outside (API bodies):
// the listed parameters, or without a list every member whose key is a parameter name, as texts
// ("true" and "false" become "1" and "0", empty values are skipped); with children, the objects of
// a "children" array as child containers, one level deep. Null, after a log line, for text that
// does not parse, that nests deeper than kMaxJsonNesting (the parser recurses per level) or that
// holds more than maxValues values (objects, arrays, members and elements: the parser builds a
// node for each before anything is read).
inline constexpr size_t kMaxJsonValues = 50'000;  // far above any container the API exchanges
AutoContainer fromJson(const std::string& text, const ParamList& list, bool withChildren,
                       size_t maxValues = kMaxJsonValues);
AutoContainer fromTree(const boost::property_tree::ptree& tree, const ParamList& list, bool withChildren);

// Stores one JSON value as a parameter: nothing for an empty text, "1" for "true", "0" for "false".
void setParamFromText(ParamName code, Container* container, const std::string& text);

}  // namespace QNLib::ContainerJson
