// The "setPtz" rule.
#include "QNLib/Devices/DynamicJson/SetPtzRule.h"

#include <cassert>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/HttpApiRequest.h"

namespace QNLib::Network::Parser {

SetPtzRule::SetPtzRule(const std::string& filter, const std::string& words, int presetCount)
    : ptzCapabilities_(parsePtzCaps(words)), presetCount_(presetCount) {
    if (!filter.empty()) filter_.emplace(filter);
}

int SetPtzRule::parsePtzCaps(const std::string& text) {
    return ptzCapabilitiesFromWords(text);
}

int SetPtzRule::apply(const NameValuePairs& pairs, Container* camera) const {
    assert(camera && "camera");
    if (filter_) {
        bool found = false;
        for (const auto& pair : pairs) {
            if (filter_->matches(pair.first)) {
                found = true;
                break;
            }
        }
        if (!found) return 0;
    }
    camera->setParamInt(PtzCapabilities, ptzCapabilities_);
    for (int i = 1; i <= presetCount_; ++i) {
        Container* preset = camera->addNewChild();
        preset->setParamInt(Name, i);
        preset->setParamInt(Id, i);
    }
    return 0;
}

}  // namespace QNLib::Network::Parser
