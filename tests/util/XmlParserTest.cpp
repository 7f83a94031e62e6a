// The XML reader on real-world replies: suffix paths across namespace prefixes, attributes,
// first-match descent against all-match collection, and refused input.
#include "QNLib/Util/XmlParser.h"

#include <gtest/gtest.h>

#include <boost/property_tree/xml_parser.hpp>
#include <optional>
#include <string>

#include "tests/support/TestSupport.h"

using QNLib::Util::XmlParser;

namespace {

// A fixture the reader refuses makes the constructor throw out of this function, and the bad-input
// test below relies on that. The parser comes back by value, so a call such as load(x).getValue(y)
// works on a temporary that is gone at the end of the statement.
XmlParser load(const std::string& name) {
    return XmlParser(QNTest::readText(QNTest::dataFile("util", name)));
}

// One row of the table: the element or attribute path to look up in a fixture and the text it must
// give. The pointers are borrowed, so they have to point at literals or at strings that live as
// long as the tests.
struct ValueCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters GoogleTest accepts there: letters and digits, no spaces or dashes.
    const char* name;
    const char* fixture;
    const char* path;
    // std::nullopt means that the path finds nothing, which is a different result from an element
    // found with empty text.
    std::optional<std::string> expected;
};

class XmlValueCases : public testing::TestWithParam<ValueCase> {};

TEST_P(XmlValueCases, FindsTextAtPath) {
    const auto& c = GetParam();
    // Both sides are optionals, so a row with std::nullopt passes only when the lookup reports no
    // match; an empty string would fail it.
    EXPECT_EQ(load(c.fixture).getValue(c.path), c.expected);
}

// The fixture names are namespace-scope constants because the rows keep their c_str() pointers,
// which must stay valid until the last case has run.
const std::string kOnvif = "onvif-device-information.xml";
const std::string kProfiles = "onvif-get-profiles.xml";
const std::string kUpnp = "upnp-device-description.xml";
const std::string kProbe = "ws-discovery-probe-matches.xml";

// A path step matches an element whose name ends with it: "Body" and "ody" both fit "s:Body", and
// the empty step in "Body//FirmwareVersion" fits the first child whatever its name. "To" therefore
// also fits a longer name ending in "To", while ":To" asks for the prefix's colon as well.
// Attribute names get no such freedom: "@mustUnderstand" finds nothing where
// "@SOAP-ENV:mustUnderstand" finds "true". A new row needs its own name, since the lambda at the
// end builds the test's name from it.
INSTANTIATE_TEST_SUITE_P(
    Replies, XmlValueCases,
    testing::Values(ValueCase{"PrefixesNeedNotBeNamed", kOnvif.c_str(),
                              "Envelope/Body/GetDeviceInformationResponse/Manufacturer", "Acme Optics"},
                    ValueCase{"FullNamesMatchToo", kOnvif.c_str(),
                              "s:Envelope/s:Body/tds:GetDeviceInformationResponse/tds:Model", "DomeCam 3000"},
                    ValueCase{"TextIsNotTrimmed", kOnvif.c_str(),
                              "Envelope/Body/GetDeviceInformationResponse/SerialNumber", "  SN-0042  "},
                    ValueCase{"WrongMiddleElementFindsNothing", kOnvif.c_str(),
                              "Envelope/Header/GetDeviceInformationResponse/Manufacturer", std::nullopt},
                    ValueCase{"MissingLeafFindsNothing", kOnvif.c_str(),
                              "Envelope/Body/GetDeviceInformationResponse/Color", std::nullopt},
                    ValueCase{"AnySuffixMatches", kOnvif.c_str(),
                              "Envelope/ody/GetDeviceInformationResponse/Manufacturer", "Acme Optics"},
                    ValueCase{"EmptyElementMatchesFirstChild", kOnvif.c_str(),
                              "Envelope/Body//FirmwareVersion", "2.4.1 build 77"},
                    ValueCase{"OnlyFirstMatchIsDescended", kProfiles.c_str(),
                              "Envelope/Body/GetProfilesResponse/Profiles/Name", "MainStream"},
                    ValueCase{"AttributeOfFirstMatch", kProfiles.c_str(),
                              "Envelope/Body/GetProfilesResponse/Profiles/@token", "profile_main"},
                    ValueCase{"DeepAttribute", kProfiles.c_str(),
                              "Envelope/Body/GetProfilesResponse/Profiles/VideoEncoderConfiguration/@token",
                              "venc_main"},
                    ValueCase{"MissingAttribute", kProfiles.c_str(),
                              "Envelope/Body/GetProfilesResponse/Profiles/@color", std::nullopt},
                    ValueCase{"AttributeOfElementWithout", kProfiles.c_str(),
                              "Envelope/Body/GetProfilesResponse/@token", std::nullopt},
                    ValueCase{"SuffixCanMatchAnEarlierSibling", kProbe.c_str(), "Envelope/Header/To",
                              "uuid:0a6dc791-2be6-4991-9af1-454778a1917a"},
                    ValueCase{"AttributePrefixMustBeGiven", kProbe.c_str(),
                              "Envelope/Header/:To/@mustUnderstand", std::nullopt},
                    ValueCase{"PrefixedAttribute", kProbe.c_str(),
                              "Envelope/Header/:To/@SOAP-ENV:mustUnderstand", "true"},
                    ValueCase{"DefaultNamespace", kUpnp.c_str(), "root/device/friendlyName", "Home Router"},
                    ValueCase{"RootAttribute", kUpnp.c_str(), "root/@configId", "7"},
                    ValueCase{"NestedDeviceFirstOnly", kUpnp.c_str(),
                              "root/device/serviceList/service/controlURL", "/ctl/L3F"},
                    ValueCase{"CommentsStayAsChildren", kUpnp.c_str(), "root/<xmlcomment>",
                              " the gateway's own description "},
                    ValueCase{"ProbeMatchAddress", kProbe.c_str(),
                              "Envelope/Body/ProbeMatches/ProbeMatch/XAddrs",
                              "http://192.168.1.64/onvif/device_service"}),
    [](const auto& info) { return std::string(info.param.name); });

// getValue goes down the first match of each step, whereas getChildren branches at every step. The
// order of the results is checked by index, so a change that reorders matches fails here.
TEST(XmlParser, ChildrenCollectsEveryMatchInDocumentOrder) {
    // The parser is a temporary destroyed at the end of this statement, yet the children are read
    // afterwards. The test thus also requires that the returned elements do not depend on the
    // parser they came from.
    const auto profiles = load(kProfiles).getChildren("Envelope/Body/GetProfilesResponse/Profiles");
    // An assertion that stops the test, because the lines below index the list and would read past
    // its end if it were shorter.
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0]->getValue("Name"), "MainStream");
    EXPECT_EQ(profiles[1]->getValue("Name"), "SubStream");
    // Paths on a child start below that child: "Name" is its child element, and "@token" with no
    // element step before it is the child's own attribute.
    EXPECT_EQ(profiles[1]->getValue("@token"), "profile_sub");
    EXPECT_EQ(profiles[1]->getValue("VideoEncoderConfiguration/Resolution/Width"), "640");

    // Every match at each level is descended into, not only the first.
    const auto widths = load(kProfiles).getChildren(
        "Envelope/Body/GetProfilesResponse/Profiles/"
        "VideoEncoderConfiguration/Resolution/Width");
    // Two profiles with one width each give two results, although no single step of the path has
    // both widths under one parent.
    ASSERT_EQ(widths.size(), 2u);
    EXPECT_EQ(widths[0]->tree().data(), "1920");
    EXPECT_EQ(widths[1]->tree().data(), "640");

    // The path goes through deviceList, so it reaches the service of the inner device. The table's
    // "root/device/serviceList/service/controlURL" stops at the outer device and gives "/ctl/L3F"
    // instead.
    const auto services = load(kUpnp).getChildren("root/device/deviceList/device/serviceList/service");
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0]->getValue("controlURL"), "/ctl/IPConn");
}

TEST(XmlParser, FirstChildAndMissingChildren) {
    const auto parser = load(kProbe);
    const auto match = parser.getFirstChild("Envelope/Body/ProbeMatches/ProbeMatch");
    // Stops the test on null, since the following lines dereference the pointer.
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->getValue("EndpointReference/Address"), "urn:uuid:4a1b2c3d-0000-1111-2222-334455667788");
    // No match is an ordinary result, not an error: null from getFirstChild, an empty list from
    // getChildren. In the second call it is a middle step that fails, and the existing last step
    // does not make up for it.
    EXPECT_EQ(parser.getFirstChild("Envelope/Body/Hello"), nullptr);
    EXPECT_TRUE(parser.getChildren("Envelope/Nothing/ProbeMatch").empty());
    // A copy holds its own tree.
    const XmlParser copy = *match;
    EXPECT_EQ(copy.getValue("Types"), "dn:NetworkVideoTransmitter");
}

// Builds depth elements one inside the other around an "x": nested(2) is "<e><e>x</e></e>". The
// prefix goes in front unchecked, so a caller can put markup there that is not well formed.
std::string nested(int depth, const std::string& prefix = "") {
    std::string xml = prefix;
    for (int i = 0; i < depth; ++i) xml += "<e>";
    xml += "x";
    for (int i = 0; i < depth; ++i) xml += "</e>";
    return xml;
}

// Malformed text and too deep nesting must both surface as Boost's xml_parser_error, so a caller
// needs only one catch for them.
TEST(XmlParser, BadInputThrowsTheReadersException) {
    using Error = boost::property_tree::xml_parser_error;
    EXPECT_THROW(load("malformed.xml"), Error);
    // In turn: an element never closed, an attribute without a value, no element at all, an end
    // tag without a start, and end tags in the wrong order. The text is streamed into the failure
    // message to tell which one was accepted.
    for (const char* text : {"<a>", "<a b=></a>", "plain text", "</a>", "<a><b></a>"})
        EXPECT_THROW(XmlParser{text}, Error) << text;
    EXPECT_THROW(load("deeply-nested.xml"), Error);
    // A million levels would overflow the stack in the reader's recursion: refused before it.
    EXPECT_THROW(XmlParser(nested(1'000'000)), Error);
    // The smallest depth that must be refused. The test below loads a document of exactly
    // kMaxDepth levels, so the two together pin the bound from both sides.
    EXPECT_THROW(XmlParser(nested(XmlParser::kMaxDepth + 1)), Error);
    // Markup the reader skips cannot hide nesting from the bound.
    EXPECT_THROW(XmlParser(nested(XmlParser::kMaxDepth + 1, "<!unknown [>")), Error);
    // The quoted '>' does not end the tag, and the prefix element closes itself. It adds no level,
    // so the kMaxDepth + 1 elements after it must still be counted in full.
    EXPECT_THROW(XmlParser(nested(XmlParser::kMaxDepth + 1, "<a b='>'/>")), Error);
}

TEST(XmlParser, ReadsUpToTheDepthBoundAndSkippedMarkup) {
    // One step to begin with and kMaxDepth - 1 more from the loop give kMaxDepth steps. The
    // fixture's "bottom" has to sit at just that depth, so the fixture and the constant must
    // change together.
    std::string path = "n";
    for (int i = 1; i < XmlParser::kMaxDepth; ++i) path += "/n";
    EXPECT_EQ(load("nested-256.xml").getValue(path), "bottom");
    // Elements inside comments, CDATA, processing instructions and the DOCTYPE subset are text.
    const std::string deepText = nested(1000);
    // Each of the four places holds a thousand start tags that must not count as nesting; the
    // elements really open are only r and v, two levels. The test proves something only while 1000
    // is greater than kMaxDepth.
    const XmlParser skipped("<?pi " + deepText + "?><!DOCTYPE r [<!ENTITY e '" + deepText + "'>]><r><!--" +
                            deepText + "--><![CDATA[" + deepText + "]]><v a=\"<e>\">ok</v></r>");
    EXPECT_EQ(skipped.getValue("r/v"), "ok");
    // A '<' inside a quoted attribute value opens no element and is returned as it stands.
    EXPECT_EQ(skipped.getValue("r/v/@a"), "<e>");
}

TEST(XmlParser, CustomEntitiesAreNotExpanded) {
    // An entity the document declares itself must not grow into its replacement text. Nested
    // declarations multiply at each level, so the size limit below separates a short unexpanded
    // text from an expanded one.
    const auto text = load("billion-laughs.xml").getValue("lolz");
    ASSERT_TRUE(text.has_value());
    EXPECT_LT(text->size(), 100u);
    // The predefined and numeric entities are.
    EXPECT_EQ(XmlParser("<a>&lt;&amp;&#65;&#x42;</a>").getValue("a"), "<&AB");
}

}  // namespace
