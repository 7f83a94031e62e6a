// Any reply bytes through the init-reply parsers of a fixture camera type onto a camera container:
// pairs split at CR LF and "=" with regular-expression, "_1" and literal rules, and at LF and ":"
// with a PTZ rule that adds presets.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/DynamicJson/QNDynamicJsonApi.h"
#include "QNLib/Devices/IInitRequestParser.h"

namespace {

const char* const kFixtureType = R"({
  "name": "Fixture.Fuzz", "friendlyName": "Fixture | Fuzz",
  "requests": [
    {"name": "init0", "url": "/init0", "response": {"parser": "textNameValuePairs",
      "lineSeparator": "\r\n", "pairSeparator": "=", "result": "next", "rules": [
        {"rule": "setParamValue", "filter": "^firmware\\.(version|build)$", "param": "ModelName", "value": "_1"},
        {"rule": "setParamValue", "filter": "(a|b)*c", "param": "Comment", "value": "_1"},
        {"rule": "setParamValue", "filter": "motion", "param": "RtspDriver", "value": "1"}]}},
    {"name": "init1", "url": "/init1", "response": {"parser": "textNameValuePairs",
      "lineSeparator": "\n", "pairSeparator": ":", "result": "retry", "rules": [
        {"rule": "setPtz", "filter": "^ptz", "ptz": "Continuous8|Presets", "generatePresets": "4"}]}}
  ]})";

const QNLib::Devices::DynamicJsonCamera& fixtureType() {
    static const auto* const type = new QNLib::Devices::DynamicJsonCamera(kFixtureType);
    return *type;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* begin = reinterpret_cast<const char*>(data);
    QNLib::AutoContainer camera = QNLib::Container::create();
    for (int id : {0, 1}) {
        std::shared_ptr<QNLib::Network::Parser::IInitRequestParser> parser;
        if (fixtureType().getInitRequestParser(id, parser) != 0) __builtin_trap();
        std::string error;
        parser->parseReply(id, begin, begin + size, camera.get(), error);
    }
    camera->releaseChildren(true);
    return 0;
}
