// The XML reader on any bytes: parse, then query fixed paths, an attribute among them.
#include <boost/property_tree/xml_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "QNLib/Util/XmlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const QNLib::Util::XmlParser parser(text);
        parser.getValue("Envelope/Body/GetDeviceInformationResponse/Manufacturer");
        parser.getValue("Envelope/Body/GetProfilesResponse/Profiles/@token");
        parser.getValue("root/device/friendlyName");
        parser.getValue("/");
        parser.getValue("@");
        for (const auto& child : parser.getChildren("Envelope/Body/GetProfilesResponse/Profiles")) {
            child->getValue("Name");
            child->getValue("VideoEncoderConfiguration/Resolution/Width");
            child->getFirstChild("");
        }
        parser.getChildren("//");
        parser.getFirstChild("root/device/serviceList/service");
    } catch (const boost::property_tree::xml_parser_error&) {
        // Malformed or too deep: the reader's answer, which callers log.
    }
    return 0;
}
