// The camera-type description format of the recorder API: the type list, the description of one
// type (its capabilities) and its reader. The viewer reads a remote recorder's descriptions with
// parseCapabilities; the camera types defined in JSON read their own "capabilities" entries with
// parseCapability.
#pragma once

#include <map>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

#include "QNLib/Container/QNParamName.h"

namespace QNLib {
class Capability;
class CapabilityList;
}  // namespace QNLib

namespace QNLib::HttpServer::ListCameraTypesResponse {

// The type list, pretty-printed with every value a string. Version 1 or less: {"ver": "1",
// "types": [{"id", "name"}, ...]} in ascending type-id order. Above 1: {"ver": "2", "brands":
// the brand tree} with every type filed by its friendly name (CameraTypeTree).
std::string writeTypeList(const std::map<std::string, std::string>& types, int version);

// The description of a type: {"ver", "name" (the type id), "capabilities": [...]} with one
// writeCapability object per entry in the list's order. The line breaks, carriage returns and
// tabs are part of the format; every text is escaped (quote, backslash, control characters and
// nothing else, so a text without them is written byte for byte).
std::string writeCameraType(const std::string& typeId, const CapabilityList& list);
// One capability object: "param", "friendlyName", "kind"; "default" (always for Bool and Int,
// for the other kinds only when the text is not empty); "optional": true when it is; for a
// StringEnum the "enum" choices as {"id": value, "name": label}.
std::string writeCapability(ParamName code, const Capability& capability);

// Reads a description's "capabilities" into the list (parseCapability per element, in order).
// The text comes from another recorder: 0, or -1 after a log line when it nests deeper than
// kMaxJsonNesting, is not JSON, has no "capabilities" or holds an element parseCapability refuses
// (the elements before it stay in the list).
int parseCapabilities(const std::string& text, CapabilityList& list);

// Reads one capability object into the list, replacing an entry of the same parameter:
// "param" (required; a parameter name, code 0 when it names none), "kind" (required; "Bool",
// "Int", "StringEnum", any other text String), "optional" (a boolean: "true", "false", "1" or
// "0"; any other text counts as absent). Bool and Int take "default" as an integer (a text that
// is not one leaves 0); the other kinds take "default" as text and "enum" as an array of
// {"id", "name"} choices, the id standing in for a missing name. A missing required key throws
// the property tree's exception (boost::property_tree::ptree_error) and the list is unchanged.
void parseCapability(const boost::property_tree::ptree& element, CapabilityList& list);

}  // namespace QNLib::HttpServer::ListCameraTypesResponse
