// The "setParamValue" rule.
#include "QNLib/Devices/DynamicJson/SetParameterRule.h"

#include <cassert>

#include "QNLib/Container/QNContainer.h"

namespace QNLib::Network::Parser {

SetParameterRule::SetParameterRule(NameFilter filter, ParamName code, std::string value)
    : filter_(std::move(filter)), code_(code), value_(std::move(value)) {}

int SetParameterRule::apply(const NameValuePairs& pairs, Container* camera) const {
    assert(camera && "camera");
    for (const auto& [name, value] : pairs) {
        if (!filter_.matches(name)) continue;
        camera->setParam(code_, value_ == "_1" ? value : value_);
        break;
    }
    return 0;
}

}  // namespace QNLib::Network::Parser
