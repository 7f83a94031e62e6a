// The recorder's readers of Panasonic replies: the init reply of either Panasonic type, which
// names the model, decides between the Panasonic and the v1 type and sets pan-tilt-zoom and
// presets; and the v1 type's live-id reply, which gives the id its video request sends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QNLib/Devices/IInitRequestParser.h"
#include "QNLib/Devices/IInitVideoParser.h"

namespace QNLib::Devices {

// No state: the types hand out a new one for every reply.
class PanasonicInitRequestParser : public Network::Parser::IInitRequestParser {
public:
    // The presets that a camera with pan, tilt and zoom is given: numbers 1 to 9.
    static constexpr int kPresetCount = 9;

    // The whole reply, header block included. Panasonic type: "Name: value" lines, ModelName the
    // model, each Function line judged against the model read so far. Other types: white-space
    // separated "NAME=value" tokens, the last NAME the model. A model on the v1 list binds the
    // v1 type (and a v1 pan-tilt-zoom model gets 71 and the presets), writing neither ModelName
    // nor IsCamera; any other becomes ModelName "Panasonic <model>" with IsCamera 1. 0; -1 when
    // the header block does not end (logged "missing empty line" with the request number); -2
    // and "unknown model" without a model.
    int parseReply(int requestId, const char* begin, const char* end, Container* camera,
                   std::string& errorText) override;

    // The families of the Function code: the PtzCapabilities they give the code and model, or 0
    // when no row of the model's family takes the code.
    static int ptzCapabilitiesFor(std::string_view code, std::string_view model);
    // The family's PtzCapabilities and the presets, when the family gives any; else nothing.
    static void setPtz(std::string_view code, std::string_view model, Container* camera);
    // The model begins with a whole entry of the v1 list (of the v1 pan-tilt-zoom list).
    static bool isV1Model(std::string_view model);
    static bool isV1PtzModel(std::string_view model);
};

// Reads the v1 type's reply to the live-id request.
class PanasonicInitVideoRequestParser : public Network::Parser::IInitVideoParser {
public:
    // An id longer than this is no id: the video request could not carry it.
    static constexpr size_t kMaxIdLength = 1024;

    // The whole reply, header block included: the value of the first white-space separated
    // "UID=" token becomes (Session, id). 0; -1 when the header block does not end; -2 without
    // an id (no UID token, or an empty or overlong one: logged).
    int parseReply(const char* begin, const char* end,
                   std::vector<std::pair<ParamName, std::string>>& values) override;
};

// Calls f(token) for each run of text between white-space bytes (blank, tab, CR, LF, VT, FF).
template <class F>
void forEachPanasonicToken(std::string_view text, F f) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && space(text[pos])) ++pos;
        size_t end = pos;
        while (end < text.size() && !space(text[end])) ++end;
        if (end > pos) f(text.substr(pos, end - pos));
        pos = end;
    }
}

}  // namespace QNLib::Devices
