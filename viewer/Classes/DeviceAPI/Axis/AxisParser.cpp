/*
 * Fills a camera's container from an Axis init reply, which is a JPEG picture or a "key=value"
 * list depending on the API the camera has at that moment. parseInitRequest runs parseInit and,
 * when the first request is refused, may put an older API on the camera for another try. parseInit
 * collects flags and audio values line by line and applies them at the end, but writes sizes,
 * model and input count as it meets them. The first PTZ line makes parsePTZ scan the whole text
 * once for presets.
 */
#include "viewer/Classes/DeviceAPI/Axis/AxisParser.h"

#include <cstdint>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Container/QNResolution.h"
#include "QNLib/Devices/Axis/AxisCppParser.h"
#include "QNLib/Devices/Axis/AxisIpCameras.h"
#include "QNLib/Devices/CameraReplyHelpers.h"
#include "QNLib/Util/Log.h"
#include "viewer/Classes/DeviceAPI/QNParser.h"
#include "viewer/Classes/ObjC/QNLocalizedString.h"

using namespace QNLib;

namespace {

constexpr const char* kNoJpeg = "Could not get JPEG image from the camera";
constexpr size_t kShortestPicture = 99;

// The view borrows the vector's bytes, so it may be used only while the vector lives unchanged.
std::string_view textOf(const std::vector<uint8_t>& data) {
    return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

// The number of a preset key: the text from the prefix to the next ".", read as a number; false
// when it does not fit an int.
bool presetNumber(std::string_view key, size_t prefixLength, int& number) {
    // For "root.PTZ.PresetPos.P12.Label" and a prefix of 20 characters this leaves "12.Label", and
    // the next line cuts it to "12". Without a "." find gives npos and the whole rest is kept.
    std::string_view rest = key.substr(prefixLength);
    rest = rest.substr(0, rest.find('.'));
    return Devices::readLeadingInt(rest, number);
}

// The id is 64 bits wide so that a caller can add 1 to the largest int without overflow:
// 2147483647 + 1 arrives as 2147483648, is out of range, and no preset is added.
void addPreset(Container* container, int64_t id, const std::string& name) {
    if (id < INT32_MIN || id > INT32_MAX) return;
    Container* preset = container->addNewChild();
    preset->setParam(Name, name);
    preset->setParamInt(Id, static_cast<int>(id));
}

}  // namespace

int AxisParser::parseInitRequest(int requestNumber, const QNIObjCUrlLoaderView& loader, Container* camera,
                                 std::string& error) {
    if (!camera) {
        logError(__FILE__, __LINE__, "Axis init reply without a camera", nullptr);
        return -1;
    }
    const int result = parseInit(requestNumber, textOf(loader.totalData()), camera, error);
    // Only -1 leads to the older API; -2 is passed on. The API must be on the camera before 1 is
    // returned, because parseInit chooses between picture and list by the camera's current API.
    // Without an older one the -1 stands.
    if (requestNumber == arInit0 && result == -1) {
        if (IHttpApi* older = axisOlderGenerationOf(camera->getApi())) {
            camera->setApi(older);
            return 1;
        }
    }
    if (result != 0) return result;
    // Needed for the picture branch of parseInit, which returns 0 without writing anything to the
    // camera.
    camera->setParamInt(IsCamera, 1);
    return 0;
}

int AxisParser::parseInit(int, std::string_view data, Container* camera, std::string& error) {
    if (isAxisGeneration1(camera->getApi())) {
        // Also guards the reads of data[0] and data[1] below.
        if (data.size() <= kShortestPicture) {
            error = kNoJpeg;
            return -1;
        }
        // The casts matter where char is signed: there the byte 0xFF reads as -1 and would never
        // equal 0xFF.
        if (static_cast<uint8_t>(data[0]) == 0xFF && static_cast<uint8_t>(data[1]) == 0xD8) return 0;
        error = kNoJpeg;
        return -2;
    }

    // -1 stands for no count seen. A count of 0 is a real answer: it passes the check after the
    // loop and only causes the warning.
    int inputs = -1;
    bool unusableSizes = false;
    bool motion = false;
    bool audioOn = false;
    bool ptzRead = false;
    std::string bitRate;
    std::string encoding;
    std::string key;
    std::string value;
    for (const std::string_view line : QNParser::components(data, "\n")) {
        // Tests the raw line, so a PTZ line that cannot be split counts too. The flag keeps
        // parsePTZ, which reads the full text by itself, from running again for each further PTZ
        // line.
        if (!ptzRead && Devices::startsWithIgnoringCase(line, "root.PTZ.")) {
            ptzRead = true;
            parsePTZ(data, camera);
        }
        if (QNParser::getPair(line, "=", key, value) != 0) continue;
        if (key == "root.ImageSource.NbrOfSources") {
            int count = 0;
            // An unreadable count leaves inputs as it was, so if no other line gives one the reply
            // is refused below.
            if (!Devices::readLeadingInt(value, count)) continue;
            inputs = count;
            camera->setParamInt(CapsNumberOfInputs, count);
        } else if (key == "root.Properties.Image.Resolution") {
            if (setResolutions(value, camera) != 0) unusableSizes = true;
        } else if (key == "root.Brand.ProdShortName") {
            camera->setParam(ModelName, value);
        } else if (Devices::startsWith(key, "root.Motion.M0.")) {
            motion = true;
        } else if (Devices::startsWith(key, "root.Audio.A0.Enabled")) {
            audioOn = value == "1" || value == "yes" || value == "true";
        } else if (Devices::startsWith(key, "root.AudioSource.A0.BitRate")) {
            bitRate = value;
        } else if (Devices::startsWith(key, "root.AudioSource.A0.AudioEncoding")) {
            encoding = value;
        }
    }

    if (inputs < 0) {
        error = QNLocalizedString("Unexpected response from the server") + "\n" + std::string(data);
        return -1;
    }
    // setResolutions empties the list before it reads, so a value with no usable size leaves none.
    // The camera then gets the single size 320x240 instead of an empty list.
    if (unusableSizes) {
        logWarning(__FILE__, __LINE__, "unexpected resolution response", camera->getParam(Address, true));
        camera->clearResolutions();
        camera->addResolutionSize(320, 240);
    }
    camera->setParamInt(IsCamera, 1);
    // Four inputs need another API type, and the parse fails if there is none for this camera. Any
    // other number except 1 is only logged, and the parse goes on.
    if (inputs == 4) {
        IHttpApi* fourInputs = axisFourInputTypeOf(camera->getApi());
        if (!fourInputs) {
            logError(__FILE__, __LINE__, "four inputs on a camera of no Axis type",
                     camera->getParam(Address, true).c_str());
            return -1;
        }
        camera->setApi(fourInputs);
    } else if (inputs != 1) {
        logWarningCode(__FILE__, __LINE__,
                       "unexpected number of Axis inputs: " + camera->getParam(Address, true), inputs);
    }
    // Comes after the loop because the motion and audio lines may stand anywhere in the reply.
    Devices::AxisInitRequestParser::applyFeatures(camera, motion, audioOn, encoding, bitRate);
    return 0;
}

int AxisParser::setResolutions(std::string_view value, Container* container) {
    container->clearResolutions();
    bool found = false;
    std::string widthText;
    std::string heightText;
    for (std::string_view item : QNParser::components(value, ",")) {
        item = QNParser::trimmed(item);
        // A failed split is not an error yet: "640x480" gives "640" and "480", but a size given by
        // name, such as "CIF", has no "x". addListedSize gets the item and the split's outcome and
        // decides.
        const bool split = QNParser::getPair(item, "x", widthText, heightText) == 0;
        if (Devices::AxisInitRequestParser::addListedSize(container, item, split, widthText, heightText))
            found = true;
    }
    return found ? 0 : -1;
}

int AxisParser::parsePTZ(std::string_view text, Container* container) {
    constexpr std::string_view kPosition = "root.PTZ.PresetPos.P";
    constexpr std::string_view kPreset = "root.PTZ.Preset.P0.Position.P";
    container->setParamInt(PtzCapabilities, Devices::kPtzAllWithPresets);
    // The old children go before the scan adds new ones, so a repeated read replaces the presets.
    container->releaseChildren(true);
    std::string key;
    std::string value;
    for (const std::string_view line : QNParser::components(text, "\n")) {
        if (QNParser::getPair(line, "=", key, value) != 0) continue;
        int number = 0;
        if (Devices::startsWith(key, "root.Brand.ProdShortName")) {
            container->setParam(ModelName, value);
        } else if (Devices::startsWithIgnoringCase(key, kPosition) &&
                   key.find(".Label") != std::string::npos) {
            // These count from 0: the camera's preset is one more.
            if (presetNumber(key, kPosition.size(), number)) addPreset(container, int64_t{number} + 1, value);
        } else if (Devices::startsWith(key, kPreset) && key.find(".Name") != std::string::npos) {
            // These numbers are used as they stand: "Position.P3" gives Id 3, while "PresetPos.P3"
            // above gives Id 4.
            if (presetNumber(key, kPreset.size(), number)) addPreset(container, number, value);
        }
    }
    return 0;
}

bool AxisParser::getNamedResolution(std::string_view name, Resolution& out) {
    return Devices::AxisInitRequestParser::namedResolution(name, out);
}
