// The init-reply parser of camera types defined in JSON.
#include "QNLib/Devices/DynamicJson/DynamicJsonInitRequestParser.h"

namespace QNLib::Devices {

DynamicJsonInitRequestParser::DynamicJsonInitRequestParser(Network::Parser::TextNameValuePairsParser parser,
                                                           ResponseRules rules, int result)
    : parser_(std::move(parser)), rules_(std::move(rules)), result_(result) {}

int DynamicJsonInitRequestParser::parseReply(int requestId, const char* begin, const char* end,
                                             Container* camera, std::string& errorText) {
    Network::Parser::NameValuePairs pairs;
    if (const int answer = parser_.parse(begin, end, pairs); answer != 0) return answer;
    for (const auto& rule : rules_) {
        if (const int answer = rule->apply(pairs, camera); answer != 0) return answer;
    }
    return result_;
}

}  // namespace QNLib::Devices
