// The reader of one capability object of the camera-type description format.
#include "QNLib/HttpServer/CRUD/ListCameraTypesResponse.h"

#include <string>

#include <boost/property_tree/ptree.hpp>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNParamName.h"

namespace QNLib::HttpServer::ListCameraTypesResponse {

void parseCapability(const boost::property_tree::ptree& element, CapabilityList& list) {
    const ParamName code = paramNameFromString(element.get<std::string>("param"));
    Capability capability;
    capability.setKind(Capability::kindFromString(element.get<std::string>("kind")));
    if (const auto optional = element.get_optional<bool>("optional")) capability.setOptional(*optional);
    const bool numeric =
        capability.getKind() == Capability::Kind::Bool || capability.getKind() == Capability::Kind::Int;
    if (numeric) {
        if (const auto number = element.get_optional<int>("default")) capability.setDefaultInt(*number);
    } else {
        if (const auto text = element.get_optional<std::string>("default"))
            capability.setDefaultString(*text);
        if (const auto choices = element.get_child_optional("enum")) {
            for (const auto& [unusedKey, choice] : *choices) {
                const std::string value = choice.get<std::string>("id");
                capability.addValue(choice.get<std::string>("name", value), value);
            }
        }
    }
    list.set(code, capability);
}

}  // namespace QNLib::HttpServer::ListCameraTypesResponse
