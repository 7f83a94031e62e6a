// The "setPtz" rule: a camera whose reply shows its PTZ support gets its PTZ flags and numbered
// presets.
#pragma once

#include <optional>
#include <string>

#include "QNLib/Devices/DynamicJson/IResponseRule.h"
#include "QNLib/Devices/DynamicJson/NameFilter.h"

namespace QNLib::Network::Parser {

class SetPtzRule final : public IResponseRule {
public:
    // An empty filter applies the rule to every reply. words are PTZ capability words
    // (parsePtzCaps); presetCount numbered presets are added.
    SetPtzRule(const std::string& filter, const std::string& words, int presetCount);

    // When the filter is empty or some pair name contains a match of it: PtzCapabilities (1000)
    // becomes the flags of the words and presetCount new children are appended, the i-th (from 1)
    // with Name (2) and Id (1) both i. Otherwise nothing changes. Answers 0.
    int apply(const NameValuePairs& pairs, Container* camera) const override;

    // The or of the flags of the words found anywhere in the text: "Continuous8" 3, "Continuous4"
    // 1, "ContinuousZoom" 4, "Relative8" 24, "Relative4" 8, "RelativeZoom" 32, "Presets" 64; 0
    // when none is there.
    static int parsePtzCaps(const std::string& text);

private:
    std::optional<NameFilter> filter_;  // none for the empty filter
    int ptzCapabilities_;
    int presetCount_;
};

}  // namespace QNLib::Network::Parser
