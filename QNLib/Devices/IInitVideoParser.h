// The parser of a video request's reply, for the types whose stream reply carries settings.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "QNLib/Container/QNParamName.h"

namespace QNLib::Network::Parser {

// Made by IHttpApi::createInitVideoParser for one stream; used by that stream's thread only.
class IInitVideoParser {
public:
    virtual ~IInitVideoParser() = default;

    // Reads the reply in [begin, end) into parameter values; 0 on success.
    virtual int parseReply(const char* begin, const char* end,
                           std::vector<std::pair<ParamName, std::string>>& values) = 0;
};

}  // namespace QNLib::Network::Parser
