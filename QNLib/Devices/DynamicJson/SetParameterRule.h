// The "setParamValue" rule: a matching pair of the reply sets one parameter of the camera.
#pragma once

#include <string>

#include "QNLib/Container/QNParamName.h"
#include "QNLib/Devices/DynamicJson/IResponseRule.h"
#include "QNLib/Devices/DynamicJson/NameFilter.h"

namespace QNLib::Network::Parser {

class SetParameterRule final : public IResponseRule {
public:
    // value "_1" stands for the matching pair's value; any other text is set as it stands.
    SetParameterRule(NameFilter filter, ParamName code, std::string value);

    // The first pair, in reply order, whose name contains a match of the filter sets the
    // parameter; without one nothing changes. Answers 0.
    int apply(const NameValuePairs& pairs, Container* camera) const override;

private:
    NameFilter filter_;
    ParamName code_;
    std::string value_;
};

}  // namespace QNLib::Network::Parser
