// The camera-type description format byte for byte, its reader over the writer's texts and over
// hostile ones, the type list in both versions and the decoding of a type id in a path.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/HttpServer/CRUD/CameraTypesCRUD.h"
#include "QNLib/HttpServer/CRUD/ListBrandsParser.h"
#include "QNLib/HttpServer/CRUD/ListCameraTypesResponse.h"

namespace {

using namespace QNLib;
namespace Format = QNLib::HttpServer::ListCameraTypesResponse;
using Kind = Capability::Kind;

// Builds one capability with both its number and its text default, whichever its kind uses.
// Choices are given as value and then label, the order of id and name in the written text, while
// addValue takes the label first.
Capability make(Kind kind, int number, std::string text, bool optional,
                std::vector<std::pair<std::string, std::string>> choices = {}) {
    Capability c;
    c.setKind(kind);
    c.setDefaultInt(number);
    c.setDefaultString(std::move(text));
    c.setOptional(optional);
    for (auto& [value, label] : choices) c.addValue(label, value);
    return c;
}

// The nine parameters a camera is added with, as a generic type offers them: a String with an
// empty default (Address), a StringEnum whose labels differ from its values (Protocol), optional
// ones (UserName, Password, StreamUri) and an Int with default 0 (InputChannel).
CapabilityList addCameraSet() {
    CapabilityList list;
    list.set(Name, make(Kind::String, 0, "Generic | RTSP #1", false));
    list.set(Address, make(Kind::String, 0, "", false));
    list.set(Port, make(Kind::Int, 80, "", false));
    list.set(UserName, make(Kind::String, 0, "admin", true));
    list.set(Password, make(Kind::String, 0, "", true));
    list.set(Protocol,
             make(Kind::StringEnum, 0, "http", false, {{"http", "HTTP"}, {"https", "HTTPS (secure)"}}));
    list.set(InputChannel, make(Kind::Int, 0, "", false));
    list.set(StreamUri, make(Kind::String, 0, "rtsp://127.0.0.1:554/live/main", true));
    list.set(PortRTSP, make(Kind::Int, 554, "", false));
    return list;
}

// The expected bytes for addCameraSet. An empty String default is left out while an Int default of
// 0 is written, and optional appears only when true. The mixed line breaks, such as the lone
// carriage return before the bracket that closes enum, are part of the format, so an editor or
// formatter must not even them out.
const char kAddCameraText[] =
    "{\n\t\"ver\": \"1\",\n\t\"name\":\" IpCamera.rtsp\",\n\t\"capabilities\":\r\n\t[\n"
    "\t\t{\"param\":\"Name\",\"friendlyName\":\"Name\",\"kind\":\"String\",\"default\":\"Generic | RTSP "
    "#1\"},\n"
    "\t\t{\"param\":\"Address\",\"friendlyName\":\"Address\",\"kind\":\"String\"},\n"
    "\t\t{\"param\":\"Port\",\"friendlyName\":\"Port\",\"kind\":\"Int\",\"default\":\"80\"},\n"
    "\t\t{\"param\":\"UserName\",\"friendlyName\":\"User Name\",\"kind\":\"String\",\"default\":\"admin\","
    "\"optional\":true},\n"
    "\t\t{\"param\":\"Password\",\"friendlyName\":\"Password\",\"kind\":\"String\",\"optional\":true},\n"
    "\t\t{\"param\":\"Protocol\",\"friendlyName\":\"Protocol\",\"kind\":\"StringEnum\",\"default\":\"http\","
    "\"enum\":[\n"
    "\t\t\t{\"id\":\"http\",\"name\":\"HTTP\"},\n"
    "\t\t\t{\"id\":\"https\",\"name\":\"HTTPS (secure)\"}\r\t\t]},\n"
    "\t\t{\"param\":\"InputChannel\",\"friendlyName\":\"Input "
    "Channel\",\"kind\":\"Int\",\"default\":\"0\"},\n"
    "\t\t{\"param\":\"StreamUri\",\"friendlyName\":\"Stream URL\",\"kind\":\"String\","
    "\"default\":\"rtsp://127.0.0.1:554/live/main\",\"optional\":true},\n"
    "\t\t{\"param\":\"PortRTSP\",\"friendlyName\":\"RTSP Port\",\"kind\":\"Int\",\"default\":\"554\"}"
    "\r\n\t]\r\n}";

// What the format carries of a list, entry by entry.
struct Carried {
    int code;
    Kind kind;
    int number;
    std::string text;
    bool optional;
    std::vector<std::string> values, labels;
    // Compares all the fields, so one added to this struct enters the round-trip checks by itself.
    bool operator==(const Carried&) const = default;
};
// Flattens a list in its own order, so comparing two results also finds entries that changed
// places.
std::vector<Carried> carried(const CapabilityList& list) {
    std::vector<Carried> out;
    for (int i = 0; i < list.size(); ++i) {
        ParamName code{};
        const Capability* c = nullptr;
        EXPECT_EQ(list.getAt(i, code, c), 0);
        out.push_back({code, c->getKind(), c->getDefaultInt(), c->getDefaultString(), c->isOptional(),
                       c->values(), c->labels()});
    }
    return out;
}

TEST(CameraTypesFormat, DescriptionIsWrittenByteForByte) {
    // The type id begins with a space, which has to reach the text untouched.
    EXPECT_EQ(Format::writeCameraType(" IpCamera.rtsp", addCameraSet()), kAddCameraText);
    // No capability of the set: the array's opening line runs straight into its closing one.
    EXPECT_EQ(Format::writeCameraType("x", CapabilityList()),
              "{\n\t\"ver\": \"1\",\n\t\"name\":\"x\",\n\t\"capabilities\":\r\n\t[\n\r\n\t]\r\n}");
    // A Bool writes its number; an empty choice list still has its brackets.
    EXPECT_EQ(Format::writeCapability(NeedAudio, make(Kind::Bool, 1, "ignored", false)),
              "{\"param\":\"NeedAudio\",\"friendlyName\":\"" + paramDisplayName(NeedAudio) +
                  "\",\"kind\":\"Bool\",\"default\":\"1\"}");
    EXPECT_EQ(
        Format::writeCapability(Protocol, make(Kind::StringEnum, 0, "", false)),
        "{\"param\":\"Protocol\",\"friendlyName\":\"Protocol\",\"kind\":\"StringEnum\",\"enum\":[\n\r\t\t]}");
}

// Every text of a description goes through the JSON escaping: quotes, backslashes and control
// characters (a schedule name is what a user typed) never break the text, and the reader gives
// back every text as it was, UTF-8 and "/" included.
TEST(CameraTypesFormat, ReaderGivesBackWhatTheWriterWrote) {
    // Each text is used as type name, default, choice value and choice label in turn. The one with
    // a zero byte needs its length given, or it would end at nul; the last but one looks like the
    // format's own closing brackets.
    const std::vector<std::string> texts = {"plain",        "say \"cheese\"",  "C:\\cams\\",
                                            "tab\there",    "line\nbreak\r\n", std::string("nul\0x", 5),
                                            "\x01\x1f\x7f", "Caméra ü 日本 🎥", "rtsp://u:p@h/a?b=c",
                                            "\\\"",         "}]\",{",          ""};
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        CapabilityList list;
        list.set(Name, make(Kind::String, 0, text, true));
        list.set(Port, make(Kind::Int, -7, text, false));
        // Three choices put the text once as label, once as value and once as both. The added 2
        // keeps the values different from each other: plain gives 1, plain and plain2.
        list.set(Schedule,
                 make(Kind::StringEnum, 0, text, false, {{"1", text}, {text, "Never"}, {text + "2", text}}));
        list.set(NeedAudio, make(Kind::Bool, 1, "", true));
        const std::string written = Format::writeCameraType(text, list);
        CapabilityList read;
        ASSERT_EQ(Format::parseCapabilities(written, read), 0) << written;
        // The Int's text default is not part of the format.
        Capability* port = nullptr;
        ASSERT_EQ(list.find(Port, port), 0);
        port->setDefaultString("");
        EXPECT_EQ(carried(read), carried(list));
    }
    CapabilityList read;
    ASSERT_EQ(Format::parseCapabilities(kAddCameraText, read), 0);
    EXPECT_EQ(carried(read), carried(addCameraSet()));
}

TEST(CameraTypesFormat, ReaderRefusesWhatIsNoDescription) {
    // The brackets are balanced, so this is well-formed JSON and a refusal cannot come from its
    // syntax.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::string element = R"({"param":"Port","kind":"Int","default":"8"})";
    const struct {
        const char* name;
        std::string text;
        int result;
        // How many entries the list holds after the call, also when the call fails.
        size_t kept;
    } cases[] = {
        {"not JSON", "{\"capabilities\": [", -1, 0},
        {"empty", "", -1, 0},
        {"array", "[]", -1, 0},
        {"null", "null", -1, 0},
        {"no capabilities", R"({"ver": "1"})", -1, 0},
        {"nested beyond the bound", "{\"capabilities\": " + deep + "}", -1, 0},
        {"an element without param, after one read",
         R"({"capabilities": [)" + element + R"(, {"kind":"Int"}]})", -1, 1},
        {"a choice without id", R"({"capabilities": [{"param":"Protocol","kind":"StringEnum","enum":[{}]}]})",
         -1, 0},
        {"an empty array", R"({"capabilities": []})", 0, 0},
        {"an unknown parameter and kind", R"({"capabilities": [{"param":"Nope","kind":"Float"}]})", 0, 1},
    };
    for (const auto& c : cases) {
        // A fresh list for each row, because a failed read does not empty it: with a good Port
        // element before the bad one the result is -1 and one entry stays. An unknown parameter
        // with an unknown kind is no failure and also leaves one entry.
        CapabilityList list;
        EXPECT_EQ(Format::parseCapabilities(c.text, list), c.result) << c.name;
        EXPECT_EQ(static_cast<size_t>(list.size()), c.kept) << c.name;
    }
}

TEST(CameraTypesFormat, TypeListInBothVersions) {
    // The map orders the types by id, and a space sorts before letters, so the RTSP type comes
    // first in the flat list although it is given second here.
    const std::map<std::string, std::string> types = {{"acme.h264", "Acme | Dome (H.264)"},
                                                      {" IpCamera.rtsp", "Generic | RTSP"},
                                                      {"acme.jpeg", "Acme | Dome"}};
    const std::string flat =
        "{\n    \"ver\": \"1\",\n    \"types\": [\n"
        "        {\n            \"id\": \" IpCamera.rtsp\",\n            \"name\": \"Generic | RTSP\"\n      "
        "  },\n"
        "        {\n            \"id\": \"acme.h264\",\n            \"name\": \"Acme | Dome (H.264)\"\n      "
        "  },\n"
        "        {\n            \"id\": \"acme.jpeg\",\n            \"name\": \"Acme | Dome\"\n        }\n"
        "    ]\n}\n";
    // Versions below 2 all get the flat list, zero and negative numbers included.
    for (int version : {1, 0, -5}) EXPECT_EQ(Format::writeTypeList(types, version), flat) << version;

    // Version 2 is the brand tree the viewer's type chooser reads back.
    const std::string grouped = Format::writeTypeList(types, 2);
    // Only the head is compared as text. The rest is checked by reading it back into a tree and
    // comparing that with one built from the same types.
    EXPECT_EQ(grouped.rfind("{\n    \"ver\": \"2\",\n    \"brands\": [\n", 0), 0u) << grouped;
    HttpServer::CameraTypeTree expected;
    for (const auto& [id, name] : types) expected.addType(id, name);
    EXPECT_EQ(HttpServer::CameraTypeTree(grouped.data(), grouped.size()), expected);
    // A type name splits into brand, model and codec, and the codec loses its dot: Acme | Dome
    // (H.264) is found under Acme, Dome, H264.
    EXPECT_EQ(expected.brands().at("Acme").at("Dome").at("H264"), "acme.h264");
}

TEST(CameraTypesFormat, TypeIdDecoding) {
    // Only a percent sign with two hex digits behind it is decoded, and anything else stays as it
    // is, a plus sign too. The text is gone through once: %252F gives %2F and not a slash, and in
    // %%41 the first sign stays while %41 becomes A.
    const std::pair<std::string, std::string> cases[] = {
        {"%20IpCamera.rtsp", " IpCamera.rtsp"},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%4g", "%4g"},
        {"%g4", "%g4"},
        {"%00", std::string(1, '\0')},
        {"%2e%2e%2f", "../"},
        {"%2E%2e%2F", "../"},
        {"a+b", "a+b"},
        {"%%41", "%A"},
        {"%41%", "A%"},
        {"%2", "%2"},
        {"%C3%A9", "\xC3\xA9"},
        {"%252F", "%2F"},
        {"", ""},
    };
    for (const auto& [path, id] : cases)
        EXPECT_EQ(HttpServer::CameraTypesCRUD::decodeTypeId(path), id) << path;
}

}  // namespace
