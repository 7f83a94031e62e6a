// The camera-type description format: the type list, the hand-written description of a type and
// its readers.
#include "QNLib/HttpServer/CRUD/ListCameraTypesResponse.h"

#include <exception>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/HttpServer/CRUD/ListBrandsParser.h"
#include "QNLib/Util/JsonEscape.h"
#include "QNLib/Util/JsonNesting.h"
#include "QNLib/Util/Log.h"

namespace QNLib::HttpServer::ListCameraTypesResponse {

namespace pt = boost::property_tree;

namespace {

// Texts go into the description as the viewer's reader gives them back: "/" stays as it is, so a
// text without a quote, a backslash or a control character is written byte for byte.
std::string escaped(const std::string& text) {
    return Util::jsonEscape(text, Util::JsonSlash::Keep);
}

// What a refused description leaves in the log: its start, enough to tell one reply from another.
std::string logged(const std::string& text) {
    // Counted in bytes, so the cut may fall inside a UTF-8 sequence. A 600-byte text is logged as
    // 515 bytes, the dots included.
    constexpr size_t kMost = 512;
    return text.size() <= kMost ? text : text.substr(0, kMost) + "...";
}

}  // namespace

// Versions up to 1, with 0 and negative ones, get the flat list of ids and names; higher ones get
// the brand tree. types comes in id order, so when two names lead to the same brand, model and
// mode, the tree keeps the greater id while the flat list shows both.
std::string writeTypeList(const std::map<std::string, std::string>& types, int version) {
    pt::ptree tree;
    if (version <= 1) {
        tree.put("ver", "1");
        pt::ptree list;
        for (const auto& [id, name] : types) {
            pt::ptree entry;
            entry.put("id", id);
            entry.put("name", name);
            list.push_back({"", entry});
        }
        tree.add_child("types", list);
    } else {
        tree.put("ver", "2");
        CameraTypeTree brands;
        for (const auto& [id, name] : types) brands.addType(id, name);
        tree.add_child("brands", brands.toJson());
    }
    std::ostringstream out;
    pt::write_json(out, tree, true);
    return out.str();
}

std::string writeCapability(ParamName code, const Capability& capability) {
    const Capability::Kind kind = capability.getKind();
    std::string out = "{\"param\":\"" + escaped(paramNameToString(code)) + "\",\"friendlyName\":\"" +
                      escaped(paramDisplayName(code)) + "\",\"kind\":\"" +
                      escaped(Capability::kindToString(kind)) + "\"";
    // The default of a Bool or Int is written even when it is 0, in quotes, and parseCapability
    // converts it back. An empty text default is left out, so a reader cannot tell it from a
    // missing one.
    if (kind == Capability::Kind::Bool || kind == Capability::Kind::Int)
        out += ",\"default\":\"" + std::to_string(capability.getDefaultInt()) + "\"";
    else if (!capability.getDefaultString().empty())
        out += ",\"default\":\"" + escaped(capability.getDefaultString()) + "\"";
    if (capability.isOptional()) out += ",\"optional\":true";
    if (kind == Capability::Kind::StringEnum) {
        out += ",\"enum\":[\n";
        for (int i = 0; i < capability.getValuesCount(); ++i) {
            // The comma goes before every value but the first, so a list without values still
            // closes as a valid empty array.
            if (i > 0) out += ",\n";
            out += "\t\t\t{\"id\":\"" + escaped(capability.getValue(i)) + "\",\"name\":\"" +
                   escaped(capability.getLabel(i)) + "\"}";
        }
        out += "\r\t\t]";
    }
    out += "}";
    return out;
}

std::string writeCameraType(const std::string& typeId, const CapabilityList& list) {
    std::string out =
        "{\n\t\"ver\": \"1\",\n\t\"name\":\"" + escaped(typeId) + "\",\n\t\"capabilities\":\r\n\t[\n";
    for (int i = 0; i < list.size(); ++i) {
        ParamName code{};
        const Capability* capability = nullptr;
        // Stops before the comma is written, so the text still closes as valid JSON with the
        // capabilities gathered so far.
        if (list.getAt(i, code, capability) != 0) break;
        if (i > 0) out += ",\n";
        out += "\t\t";
        out += writeCapability(code, *capability);
    }
    out += "\r\n\t]\r\n}";
    return out;
}

// Returns 0, or -1 after logging the cause. Elements go into list one at a time, so after -1 it
// may already hold those before the failing one.
int parseCapabilities(const std::string& text, CapabilityList& list) {
    // Has to come before read_json, whose recursion could exhaust the stack, and the catch below
    // cannot handle that.
    if (!isJsonNestingWithin(text)) {
        logErrorString(__FILE__, __LINE__, "camera type description nested too deeply: " + logged(text), "");
        return -1;
    }
    pt::ptree tree;
    try {
        std::istringstream in(text);
        pt::read_json(in, tree);
    } catch (const std::exception& e) {
        logExceptionString(__FILE__, __LINE__, e, "camera type description: " + logged(text));
        return -1;
    }
    // A missing member is an error, but an empty array is not: the loop runs zero times and the
    // result is 0.
    const auto capabilities = tree.get_child_optional("capabilities");
    if (!capabilities) {
        logErrorString(__FILE__, __LINE__, "camera type description without capabilities: " + logged(text),
                       "");
        return -1;
    }
    for (const auto& [unusedKey, element] : *capabilities) {
        try {
            parseCapability(element, list);
        } catch (const std::exception& e) {
            logExceptionString(__FILE__, __LINE__, e, "camera type description: " + logged(text));
            return -1;
        }
    }
    return 0;
}

// Throws on a missing "param" or "kind", or on an enum choice without "id". list.set comes last,
// so an element that fails on the way changes nothing in list.
void parseCapability(const boost::property_tree::ptree& element, CapabilityList& list) {
    const ParamName code = paramNameFromString(element.get<std::string>("param"));
    Capability capability;
    capability.setKind(Capability::kindFromString(element.get<std::string>("kind")));
    if (const auto optional = element.get_optional<bool>("optional")) capability.setOptional(*optional);
    const bool numeric =
        capability.getKind() == Capability::Kind::Bool || capability.getKind() == Capability::Kind::Int;
    if (numeric) {
        // Reads "25" as well as 25, since the tree keeps values as text. A text that is no integer
        // counts as absent and leaves the default of the new Capability.
        if (const auto number = element.get_optional<int>("default")) capability.setDefaultInt(*number);
    } else {
        if (const auto text = element.get_optional<std::string>("default"))
            capability.setDefaultString(*text);
        if (const auto choices = element.get_child_optional("enum")) {
            for (const auto& [unusedKey, choice] : *choices) {
                const std::string value = choice.get<std::string>("id");
                // The label falls back to the id: {"id":"low"} adds "low" as both.
                capability.addValue(choice.get<std::string>("name", value), value);
            }
        }
    }
    list.set(code, capability);
}

}  // namespace QNLib::HttpServer::ListCameraTypesResponse
