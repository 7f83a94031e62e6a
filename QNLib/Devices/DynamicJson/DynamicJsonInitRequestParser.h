// The init-reply parser of camera types defined in JSON: the reply's name-value pairs run
// through the definition's rules.
#pragma once

#include <memory>
#include <vector>

#include "QNLib/Devices/DynamicJson/IResponseRule.h"
#include "QNLib/Devices/DynamicJson/TextNameValuePairsParser.h"
#include "QNLib/Devices/IInitRequestParser.h"

namespace QNLib::Devices {

using ResponseRules = std::vector<std::shared_ptr<const Network::Parser::IResponseRule>>;

// Holds no state between replies, so one parser serves every camera of its type.
class DynamicJsonInitRequestParser final : public Network::Parser::IInitRequestParser {
public:
    // result is what a reply that every rule accepted answers: InitParseResult::Done, Restart
    // ("retry") or Next ("next").
    DynamicJsonInitRequestParser(Network::Parser::TextNameValuePairsParser parser, ResponseRules rules,
                                 int result);

    // The pairs of the whole reply; the pair parser's answer when it is not 0, else the first
    // rule answer that is not 0, else the result this parser was made with.
    int parseReply(int requestId, const char* begin, const char* end, Container* camera,
                   std::string& errorText) override;

    int getResult() const { return result_; }
    const ResponseRules& getRules() const { return rules_; }

private:
    Network::Parser::TextNameValuePairsParser parser_;
    ResponseRules rules_;
    int result_;
};

}  // namespace QNLib::Devices
