// The camera-type description format of the recorder API: the reader of one capability object,
// which the camera types defined in JSON use for their own "capabilities" entries.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

namespace QNLib {
class CapabilityList;
}  // namespace QNLib

namespace QNLib::HttpServer::ListCameraTypesResponse {

// Reads one capability object into the list, replacing an entry of the same parameter:
// "param" (required; a parameter name, code 0 when it names none), "kind" (required; "Bool",
// "Int", "StringEnum", any other text String), "optional" (a boolean: "true", "false", "1" or
// "0"; any other text counts as absent). Bool and Int take "default" as an integer (a text that
// is not one leaves 0); the other kinds take "default" as text and "enum" as an array of
// {"id", "name"} choices, the id standing in for a missing name. A missing required key throws
// the property tree's exception (boost::property_tree::ptree_error) and the list is unchanged.
void parseCapability(const boost::property_tree::ptree& element, CapabilityList& list);

}  // namespace QNLib::HttpServer::ListCameraTypesResponse
