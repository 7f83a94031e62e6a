// One rule of an init-reply parser: it turns the pairs of a camera's reply into settings of the
// camera's container.
#pragma once

#include "QNLib/Devices/DynamicJson/TextNameValuePairsParser.h"

namespace QNLib {
class Container;
}  // namespace QNLib

namespace QNLib::Network::Parser {

// Immutable once made; applied on the service thread to one camera at a time.
class IResponseRule {
public:
    virtual ~IResponseRule() = default;
    // 0 to go on with the next rule; any other value ends the parse with that answer.
    virtual int apply(const NameValuePairs& pairs, Container* camera) const = 0;
};

}  // namespace QNLib::Network::Parser
