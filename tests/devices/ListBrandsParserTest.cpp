// The camera-type catalogue (brand, model, mode) and its JSON form, checked against Python's json
// for the registry's own types, and the reader of one capability object of the type descriptions.
#include "QNLib/HttpServer/CRUD/ListBrandsParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/property_tree/json_parser.hpp>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"
#include "QNLib/HttpServer/CRUD/ListCameraTypesResponse.h"
#include "tests/support/TestSupport.h"

namespace QNLib::HttpServer {
namespace {

namespace pt = boost::property_tree;

// The document the recorder sends: the catalogue under "brands".
std::string documentOf(const ListBrandsParser& catalogue) {
    pt::ptree root;
    root.add_child("brands", catalogue.toJson());
    std::ostringstream out;
    pt::write_json(out, root);
    return out.str();
}

// Hands over pointer and length, as the constructor expects. A document it cannot read makes the
// constructor throw, so no catalogue comes back.
ListBrandsParser parsed(const std::string& text) {
    return ListBrandsParser(text.data(), text.size());
}

// A display name and the three parts it must split into; mode is the text that modeName() gives
// for the resulting kind.
struct SplitCase {
    const char* friendlyName;
    const char* brand;
    const char* model;
    const char* mode;
};

// The first bar separates brand and model, both are trimmed, and a known mode at the end is cut
// off the model. If nothing is left, the brand serves as the model: "Generic|RTSP" leaves an empty
// model and becomes Generic, Generic, RTSP. Without a bar the brand is the whole name including
// the mode, and only the model loses it, as "Axis 2100 (MJPEG)" shows. Without a known mode the
// result is JPEG.
TEST(ListBrandsParser, SplitsDisplayNamesIntoBrandModelAndMode) {
    const SplitCase cases[] = {
        {"Foscam|FI8918W (MJPEG)", "Foscam", "FI8918W", "MJPEG"},
        {"Axis|207 (JPEG Low Res)", "Axis", "207", "JPEG"},
        {"Generic|RTSP", "Generic", "Generic", "RTSP"},
        {"Panasonic BL-C1", "Panasonic BL-C1", "Panasonic BL-C1", "JPEG"},
        {"Axis 2100 (MJPEG)", "Axis 2100 (MJPEG)", "Axis 2100", "MJPEG"},
        {"Generic | MJPEG", "Generic", "Generic", "MJPEG"},
        {"Dahua | H.264", "Dahua", "Dahua", "H264"},
        {"Brand | Cam (H.264)", "Brand", "Cam", "H264"},
        {"Brand | Cam H.264", "Brand", "Cam", "H264"},
        {"Brand | Cam H264", "Brand", "Cam", "H264"},
        {"Brand | Cam (mjpeg)", "Brand", "Cam (mjpeg)", "JPEG"},  // case-sensitive suffixes
        {"Brand | Cam (RTSP)", "Brand", "Cam", "RTSP"},
        {"Brand | Cam ONVIF", "Brand", "Cam", "ONVIF"},
        {"A-Link | IPC1 (JPEG)", "A-Link", "IPC1", "JPEG"},
        {"Afreey | (JPEG)", "Afreey", "Afreey", "JPEG"},
        {"  Spaced  |  Model X  ", "Spaced", "Model X", "JPEG"},
        {"One | Two | Three", "One", "Two | Three", "JPEG"},  // the first bar splits
    };
    for (const auto& c : cases) {
        std::string brand;
        std::string model;
        // All three results are out parameters; the braces give the kind a defined value before
        // the call.
        ListBrandsParser::Kind kind{};
        ListBrandsParser::splitName(c.friendlyName, brand, model, kind);
        EXPECT_EQ(brand, c.brand) << c.friendlyName;
        EXPECT_EQ(model, c.model) << c.friendlyName;
        EXPECT_STREQ(ListBrandsParser::modeName(kind), c.mode) << c.friendlyName;
    }
}

TEST(ListBrandsParser, FilesModesOfOneModelTogetherInByteOrder) {
    ListBrandsParser catalogue;
    catalogue.addType("id.mjpeg", "Maker | Cam (MJPEG)");
    catalogue.addType("id.h264", "Maker | Cam H.264");
    catalogue.addType("id.other", "maker | cam");
    // The same brand, model and mode as the first entry: the later id takes its place and no
    // second mode appears.
    catalogue.addType("id.replaced", "Maker | Cam (MJPEG)");
    ASSERT_EQ(catalogue.brandCount(), 2);
    EXPECT_EQ(catalogue.brandAt(0).first, "Maker");  // upper case sorts first
    EXPECT_EQ(catalogue.brandAt(1).first, "maker");
    // The brand is the unit that holds the models, so "Cam" at position 0 collects the modes of
    // both "Maker" spellings, with the suffix and without brackets.
    const auto& modes = ListBrandsParser::modelAt(catalogue.brandAt(0).second, 0).second;
    ASSERT_EQ(modes.size(), 2u);
    // MJPEG was added first, but the modes are sorted by name, so H264 has position 0.
    EXPECT_EQ(ListBrandsParser::modeAt(modes, 0), (ListBrandsParser::Modes::value_type{"H264", "id.h264"}));
    EXPECT_EQ(ListBrandsParser::modeAt(modes, 1),
              (ListBrandsParser::Modes::value_type{"MJPEG", "id.replaced"}));
    // indexOf() is the way back from a name to the position that brandAt() and its siblings take.
    // It answers -1 for an unknown name and for an empty map.
    EXPECT_EQ(ListBrandsParser::indexOf(catalogue.brands(), "maker"), 1);
    EXPECT_EQ(ListBrandsParser::indexOf(modes, "JPEG"), -1);
    EXPECT_EQ(ListBrandsParser::indexOf(ListBrandsParser::Modes{}, "JPEG"), -1);
}

// The catalogue holds one brand with one model and one mode, so position 0 is the only valid one
// on each level and 1 is already outside.
TEST(ListBrandsParser, PositionsOutsideAMapThrowIndex) {
    ListBrandsParser catalogue;
    catalogue.addType("id", "Maker | Cam");
    const auto& brand = catalogue.brandAt(0).second;
    const auto& modes = brand.begin()->second;
    // Wrapped in functions so that the calls happen inside the try block below, one at a time, and
    // not while the array is built.
    const std::function<void()> calls[] = {
        [&] { catalogue.brandAt(1); },
        [&] { catalogue.brandAt(-1); },
        [&] { ListBrandsParser::modelAt(brand, 1); },
        [&] { ListBrandsParser::modeAt(modes, 1); },
        [&] { ListBrandsParser().brandAt(0); },
    };
    for (const auto& call : calls) {
        // EXPECT_THROW would check only the type; catching by hand lets the test compare the
        // message as well. An exception of another type leaves the loop and fails the test.
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& ex) {
            EXPECT_STREQ(ex.what(), "index");
        }
    }
}

// The names hold what a JSON writer has to escape or pass through: quotes, a backslash, a bar
// inside an id, and characters of two and three UTF-8 bytes.
TEST(ListBrandsParser, JsonFormReadsBackEqual) {
    ListBrandsParser catalogue;
    catalogue.addType("JPEG.A | B (JPEG)", "A | B (JPEG)");
    catalogue.addType("MJPEG.A | B (MJPEG)", "A | B (MJPEG)");
    catalogue.addType("q\"uote", "Quote \"Brand\" | Model \\ 1");
    catalogue.addType("utf8", "Caf\xc3\xa9 | \xe2\x82\xac");
    // The blank at the start belongs to the id. Names are trimmed, ids are not, so it has to
    // survive the round trip.
    catalogue.addType(" IpCamera.rtsp", "Generic | RTSP");
    EXPECT_EQ(parsed(documentOf(catalogue)), catalogue);
    // A property tree has no separate form for an empty array and writes it as an empty string, so
    // the reader has to take that as a catalogue without brands.
    EXPECT_EQ(parsed(documentOf(ListBrandsParser())), ListBrandsParser());

    // Each level is an array of objects whose values are strings.
    const pt::ptree json = catalogue.toJson();
    const pt::ptree& first = json.begin()->second;
    // A property tree stores array elements as children with an empty key, which is how an array
    // can be told from an object here.
    EXPECT_EQ(json.begin()->first, "");
    EXPECT_EQ(first.get<std::string>("name"), "A");
    EXPECT_EQ(first.get_child("models").begin()->second.get<std::string>("name"), "B");
    // Both ids of "A | B" meet under one model, one for each mode.
    EXPECT_EQ(first.get_child("models").begin()->second.get_child("modes").size(), 2u);
}

// Syntax errors and missing keys both arrive as ptree_error, the common base of the library's
// exceptions, so a caller needs one handler. The last row is well-formed but nested 5,000 levels
// deep, and that too has to end in this exception.
TEST(ListBrandsParser, BadDocumentsThrowAndMakeNoCatalogue) {
    const std::string cases[] = {
        "",
        "{",
        "not json",
        R"({"types": []})",
        R"({"brands": [{"models": []}]})",
        R"({"brands": [{"name": "A"}]})",
        R"({"brands": [{"name": "A", "models": [{"modes": []}]}]})",
        R"({"brands": [{"name": "A", "models": [{"name": "B"}]}]})",
        R"({"brands": [{"name": "A", "models": [{"name": "B", "modes": [{"name": "JPEG"}]}]}]})",
        R"({"brands": [{"name": "A", "models": [{"name": "B", "modes": [{"id": "x"}]}]}]})",
        R"({"brands": ["text"]})",
        "{\"brands\": " + std::string(5000, '[') + std::string(5000, ']') + "}",
    };
    for (const std::string& text : cases) {
        // Cuts the text short, because the deeply nested row would fill the failure message with
        // thousands of brackets.
        EXPECT_THROW(parsed(text), pt::ptree_error) << text.substr(0, 80);
    }
    // A brand without models, or a model without modes, adds nothing.
    EXPECT_EQ(parsed(R"({"brands": [{"name": "A", "models": []}]})").brandCount(), 0);
    // An entry exists only through its modes: with none to add, neither the model nor its brand is
    // created.
    EXPECT_EQ(parsed(R"({"brands": [{"name": "A", "models": [{"name": "B", "modes": []}]}]})").brandCount(),
              0);
}

// The catalogue of the registry's camera types, as the recorder's camera-type list builds it,
// read by Python's json.
TEST(ListBrandsParser, RegistryCatalogueReadsInPython) {
    // Fills the factory, which the loop below depends on; further calls do no harm, as the
    // registration runs once.
    registerDeviceTypes();
    CameraTypeTree catalogue;
    QNTest::TempDir folder;
    // The Python script gets the ids separately, one per line, beside the JSON document.
    std::ofstream ids(folder.path() / "ids.txt");
    for (int i = 0; i < DeviceApiFactory::getApiCount(DeviceCategory::Camera); ++i) {
        const IHttpApi* api = DeviceApiFactory::getApiAt(DeviceCategory::Camera, i);
        catalogue.addType(api->getDeviceType(), api->getFriendlyName());
        ids << api->getDeviceType() << "\n";
    }
    // Closed before the script starts, so that buffered lines are on disk when it reads the file.
    ids.close();
    const std::string document = documentOf(catalogue);
    // The unnamed stream is destroyed at the end of this statement, which closes the file for the
    // same reason.
    std::ofstream(folder.path() / "catalogue.json") << document;

    // The time limit keeps a hanging script from blocking the test run, and 2>&1 sends Python's
    // error text into the pipe, where it becomes part of the failure message.
    const std::string command = "timeout 60 /usr/bin/python3 " +
                                (QNTest::sourceDir() / "tests/devices/catalogue_check.py").string() + " " +
                                (folder.path() / "catalogue.json").string() + " " +
                                (folder.path() / "ids.txt").string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // pclose() waits for the command and returns its status. Zero means a normal end; a script
    // error or the time limit gives something else.
    EXPECT_EQ(pclose(pipe), 0) << output;
    // Compared in full, so an extra warning from the script fails the test even if its status is
    // zero.
    EXPECT_EQ(output, "ok\n");

    EXPECT_EQ(parsed(document), catalogue);
    const int aLink = ListBrandsParser::indexOf(catalogue.brands(), "A-Link");
    // Fatal, since indexOf() answers -1 for an absent brand and brandAt() would throw on that.
    ASSERT_GE(aLink, 0);
    EXPECT_EQ(catalogue.brandAt(aLink).second.at("IPC1").size(), 2u);
}

TEST(ListCameraTypesResponse, ParsesOneCapabilityObject) {
    // The expected outcome of one JSON object. Only the default that fits the kind is filled: an
    // Int leaves defaultText empty, a String or StringEnum leaves defaultInt at 0, and a Bool
    // leaves both untouched.
    struct Case {
        const char* json;
        ParamName code;
        Capability::Kind kind;
        int defaultInt;
        const char* defaultText;
        bool optional;
        std::vector<std::string> values;
        std::vector<std::string> labels;
    };
    // "true" and "1" make a capability optional; "0", an unknown word or no key at all do not. A
    // choice without a name is labelled with its id, as "https" shows. An "enum" on an Int is
    // ignored, and an unknown parameter name is filed under code 0 instead of being refused.
    const Case cases[] = {
        {R"({"param": "Port", "kind": "Int", "default": "8080", "optional": "true"})",
         Port,
         Capability::Kind::Int,
         8080,
         "",
         true,
         {},
         {}},
        {R"({"param": "FishEye", "kind": "Bool", "default": "yes", "optional": "1"})",
         FishEye,
         Capability::Kind::Bool,
         0,
         "",
         true,
         {},
         {}},
        {R"({"param": "Protocol", "kind": "StringEnum", "default": "https", "optional": "maybe",
            "enum": [{"id": "http", "name": "Plain"}, {"id": "https"}]})",
         Protocol,
         Capability::Kind::StringEnum,
         0,
         "https",
         false,
         {"http", "https"},
         {"Plain", "https"}},
        {R"({"param": "Name", "kind": "string", "default": "Cam", "optional": "0"})",
         Name,
         Capability::Kind::String,
         0,
         "Cam",
         false,
         {},
         {}},
        {R"({"param": "Port", "kind": "Int", "enum": [{"id": "1"}]})",
         Port,
         Capability::Kind::Int,
         0,
         "",
         false,
         {},
         {}},
        {R"({"param": "NotAParameter", "kind": "String"})",
         static_cast<ParamName>(0),
         Capability::Kind::String,
         0,
         "",
         false,
         {},
         {}},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.json);
        pt::ptree element;
        pt::read_json(in, element);
        CapabilityList list;
        ListCameraTypesResponse::parseCapability(element, list);
        const Capability* capability = nullptr;
        // Fatal, because the checks below read through the pointer that find() sets.
        ASSERT_EQ(list.find(c.code, capability), 0) << c.json;
        EXPECT_EQ(list.size(), 1);
        EXPECT_EQ(capability->getKind(), c.kind) << c.json;
        EXPECT_EQ(capability->getDefaultInt(), c.defaultInt) << c.json;
        EXPECT_EQ(capability->getDefaultString(), c.defaultText) << c.json;
        EXPECT_EQ(capability->isOptional(), c.optional) << c.json;
        EXPECT_EQ(capability->values(), c.values) << c.json;
        EXPECT_EQ(capability->labels(), c.labels) << c.json;
    }
}

TEST(ListCameraTypesResponse, ReplacesAnEntryAndThrowsOnMissingKeys) {
    CapabilityList list;
    // Puts a Port entry in place first, so that the parsed one meets an existing code.
    list.addPortCapability();
    pt::ptree element;
    element.put("param", "Port");
    element.put("kind", "Int");
    element.put("default", "554");
    ListCameraTypesResponse::parseCapability(element, list);
    const Capability* port = nullptr;
    ASSERT_EQ(list.find(Port, port), 0);
    EXPECT_EQ(port->getDefaultInt(), 554);
    // Still one entry: the parsed capability took the place of the earlier one and was not added
    // beside it.
    EXPECT_EQ(list.size(), 1);

    for (const char* missing : {"param", "kind"}) {
        // A fresh copy for each pass, so that exactly one key is missing and the other is present.
        pt::ptree incomplete = element;
        incomplete.erase(missing);
        CapabilityList untouched;
        EXPECT_THROW(ListCameraTypesResponse::parseCapability(incomplete, untouched), pt::ptree_error)
            << missing;
        // The keys are read before the list is changed, so a failed call leaves it empty.
        EXPECT_EQ(untouched.size(), 0) << missing;
    }
}

}  // namespace
}  // namespace QNLib::HttpServer
