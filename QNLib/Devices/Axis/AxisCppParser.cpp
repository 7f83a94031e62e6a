#include "QNLib/Devices/Axis/AxisCppParser.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Container/QNResolution.h"
#include "QNLib/Container/QNString.h"
#include "QNLib/Devices/Axis/AxisIpCameras.h"
#include "QNLib/Devices/CameraReplyHelpers.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Devices {

namespace {

constexpr const char* kNoJpeg = "Could not get JPEG image from the camera";
constexpr const char* kNoInputs = "Unexpected number of inputs";
// A picture of generation 1 is longer than this and holds the start of a JPEG.
constexpr size_t kShortestPicture = 99;

// Calls f(line) for each piece of text between "\n" (a last piece without one included).
template <class F>
void forEachLine(std::string_view text, char separator, F f) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t next = text.find(separator, pos);
        if (next == std::string_view::npos) next = text.size();
        f(text.substr(pos, next - pos));
        pos = next + 1;
    }
}

std::string typeIdOf(const IHttpApi* type) {
    return type ? type->getDeviceType() : std::string("(none)");
}

}  // namespace

int AxisInitRequestParser::parseReply(int requestId, const char* begin, const char* end, Container* camera,
                                      std::string& errorText) {
    if (!camera || !begin || end < begin) {
        logError(__FILE__, __LINE__, "Axis init reply without a camera or bytes", nullptr);
        return -1;
    }
    const int result = parseParameterList(begin, end, camera, errorText);
    if (result == -1 && requestId == arInit0) {
        // Not a parameter list with a number of sources: an older generation may understand.
        if (IHttpApi* older = axisOlderGenerationOf(camera->getApi())) {
            camera->setApi(older);
            return Network::Parser::InitParseResult::Restart;
        }
    }
    if (result != 0) return result;
    camera->setParamInt(IsCamera, 1);
    return Network::Parser::InitParseResult::Done;
}

int AxisInitRequestParser::parseParameterList(const char* begin, const char* end, Container* camera,
                                              std::string& errorText) {
    const std::string_view reply(begin, static_cast<size_t>(end - begin));
    if (isAxisGeneration1(camera->getApi())) {
        // Both generation 1 types fetch a picture: there is no list to read.
        if (reply.size() <= kShortestPicture) {
            errorText = kNoJpeg;
            return -1;
        }
        static constexpr char kJpegStart[] = {'\xFF', '\xD8', '\xFF'};
        const int searched = static_cast<int>(std::min<size_t>(reply.size(), INT_MAX));
        if (memSearch(reply.data(), searched, kJpegStart, sizeof kJpegStart)) return 0;
        errorText = kNoJpeg;
        return -2;
    }

    int inputs = -1;  // not seen
    bool unusableSizes = false;
    bool motion = false;
    bool audioOn = false;
    bool ptzRead = false;
    std::string bitRate;
    std::string encoding;
    forEachLine(reply, '\n', [&](std::string_view view) {
        const std::string line(view);
        std::string key;
        std::string value;
        if (String::splitPair(line, '=', key, value) != 0) return;
        if (key == "root.ImageSource.NbrOfSources") {
            int count = 0;
            // A count past an int's range is no count.
            if (!readLeadingInt(value, count)) return;
            inputs = count;
            if (count != 0) camera->setParamInt(CapsNumberOfInputs, count);
        } else if (key == "root.Properties.Image.Resolution") {
            if (parseResolutions(value, camera) != 0) unusableSizes = true;
        } else if (key == "root.Brand.ProdShortName") {
            camera->setParam(ModelName, value);
        } else if (startsWith(key, "root.Motion.M0.")) {
            motion = true;
        } else if (startsWith(key, "root.Audio.A0.Enabled")) {
            audioOn = value == "1" || value == "yes" || value == "true";
        } else if (startsWith(key, "root.AudioSource.A0.BitRate")) {
            bitRate = value;
        } else if (startsWith(key, "root.AudioSource.A0.AudioEncoding")) {
            encoding = value;
        } else if (!ptzRead && startsWithIgnoringCase(line, "root.ptz.")) {
            ptzRead = true;
            parsePtzPresets(reply, camera);
        }
    });

    if (inputs < 0) {
        errorText = kNoInputs;
        return -1;
    }
    if (unusableSizes) {
        camera->clearResolutions();
        camera->addResolutionSize(320, 240);
    }
    if (inputs == 4) {
        IHttpApi* fourInputs = axisFourInputTypeOf(camera->getApi());
        if (!fourInputs) {
            logErrorString(__FILE__, __LINE__,
                           "four inputs on a camera of no Axis type: " + camera->getParam(Address, true),
                           typeIdOf(camera->getApi()).c_str());
            return -1;
        }
        camera->setApi(fourInputs);
    } else if (inputs != 1) {
        logWarningCode(__FILE__, __LINE__,
                       "unexpected number of Axis inputs: " + camera->getParam(Address, true), inputs);
    }
    applyFeatures(camera, motion, audioOn, encoding, bitRate);
    return 0;
}

void AxisInitRequestParser::applyFeatures(Container* camera, bool motion, bool audioOn,
                                          const std::string& encoding, const std::string& bitRate) {
    if (motion) addOwnBoolCapability(camera, NeedMonitorCameraMD);
    int codec = -1;
    if (audioOn && encoding == "g711") {
        codec = 0;
    } else if (audioOn && encoding == "g726") {
        if (bitRate == "24000") codec = 2;
        if (bitRate == "32000") codec = 1;
    }
    if (codec >= 0) {
        addOwnBoolCapability(camera, NeedAudio);
        camera->setParamInt(AudioCodec, codec);
    } else {
        camera->setParamInt(NeedAudio, 0);
    }
    applyRequiredCapabilityDefaults(camera);
}

bool AxisInitRequestParser::namedResolution(std::string_view name, Resolution& out) {
    struct Named {
        const char* name;
        int width;
        int height;
    };
    static constexpr Named kNamed[] = {
        {"D1", 720, 480}, {"4CIF", 704, 480}, {"CIF", 352, 240}, {"QCIF", 176, 120}, {"16CIF", 1408, 1152}};
    for (const Named& n : kNamed) {
        if (name == n.name) {
            out = Resolution(n.width, n.height, n.name);
            return true;
        }
    }
    return false;
}

int AxisInitRequestParser::parseResolutions(const std::string& value, Container* camera) {
    camera->clearResolutions();
    bool found = false;
    forEachLine(value, ',', [&](std::string_view view) {
        const std::string item(view);
        std::string widthText;
        std::string heightText;
        const bool split = String::splitPair(item, 'x', widthText, heightText) == 0;
        if (addListedSize(camera, item, split, widthText, heightText)) found = true;
    });
    return found ? 0 : -1;
}

bool AxisInitRequestParser::addListedSize(Container* camera, std::string_view item, bool split,
                                          std::string_view widthText, std::string_view heightText) {
    if (!split) {
        Resolution named;
        if (!namedResolution(item, named)) return false;
        camera->addResolution(named);
        return true;
    }
    int width = 0;
    int height = 0;
    if (!readLeadingInt(widthText, width) || !readLeadingInt(heightText, height)) return false;
    if (width <= 0 || height <= 0) return false;
    camera->addResolutionSize(width, height);
    // The first size listed is the camera's, unless it has one.
    if (!camera->hasParam(Width, false)) {
        camera->setParamInt(Width, width);
        camera->setParamInt(Height, height);
    }
    return true;
}

void AxisInitRequestParser::parsePtzPresets(std::string_view reply, Container* camera) {
    camera->setParamInt(PtzCapabilities, kPtzAllWithPresets);
    camera->releaseChildren(true);
    forEachLine(reply, '\n', [&](std::string_view view) {
        std::string key;
        std::string value;
        if (String::splitPair(std::string(view), '=', key, value) != 0) return;
        std::string_view rest;
        size_t numberEnd = std::string_view::npos;
        if (constexpr std::string_view kPosition = "root.PTZ.PresetPos.P"; startsWith(key, kPosition)) {
            rest = std::string_view(key).substr(kPosition.size());
            numberEnd = rest.find(".Label");
        } else if (constexpr std::string_view kPreset = "root.PTZ.Preset.P0.Position.P";
                   startsWith(key, kPreset)) {
            rest = std::string_view(key).substr(kPreset.size());
            numberEnd = rest.find(".Name");
        }
        if (numberEnd == std::string_view::npos) return;
        int number = 0;
        if (!readLeadingInt(rest.substr(0, numberEnd), number) || number == 0) return;
        Container* preset = camera->addNewChild();
        preset->setParam(Name, value);
        preset->setParamInt(Id, number);
    });
}

}  // namespace QNLib::Devices
