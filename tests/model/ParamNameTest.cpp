// Parameter codes: text names both ways, labels and help sentences.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QNLib/Container/QNParamName.h"
#include "tests/support/TestSupport.h"

namespace {

struct Row {
    int code;
    std::string name, label, help;
};

// The data file the tables are generated from: every row must come back through the look-ups.
std::vector<Row> readDataFile() {
    // The file is read from the source tree, so the test compares the built tables with the data
    // as it stands now.
    std::istringstream in(QNTest::readText(QNTest::sourceDir() / "QNLib/Container/data/ParamNames.tsv"));
    std::vector<Row> rows;
    bool header = true;
    for (std::string line; std::getline(in, line);) {
        // Skipped before the header check, so comments and blank lines may stand above the column
        // titles without being taken for them.
        if (line.empty() || line[0] == '#') continue;
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream fieldsIn(line);
        // Two tabs in a row give an empty field, which keeps a help text in its column when the
        // label is missing.
        for (std::string field; std::getline(fieldsIn, field, '\t');) fields.push_back(field);
        // Also makes the four indexes below valid for a short row, with empty text for what is
        // missing. Columns past the fourth are cut off.
        fields.resize(4);  // getline drops empty trailing fields
        // stoi throws if the first column doesn't start with a number, so a malformed row ends the
        // test instead of passing as code 0.
        rows.push_back(Row{std::stoi(fields[0]), fields[1], fields[2], fields[3]});
    }
    return rows;
}

}  // namespace

// Checked while compiling: if an inserted or moved enumerator shifts one of these codes, the build
// stops before any test runs.
static_assert(QNLib::Id == 1 && QNLib::Name == 2 && QNLib::UUID == 44 && QNLib::Role == 305);
// 101 to 126 is exactly 26 codes, one for each letter from A to Z.
static_assert(QNLib::A == 101 && QNLib::Z == 126 && QNLib::CalculatedBase64Credentials == 10101);

TEST(ParamName, EveryRowOfTheDataFileComesBackThroughTheLookUps) {
    const auto rows = readDataFile();
    std::set<int> codes;
    std::set<std::string> names;
    int named = 0, labelled = 0, helped = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // insert reports false in second when the value is already there, which exposes a repeated
        // code.
        EXPECT_TRUE(codes.insert(row.code).second) << "code twice";
        EXPECT_EQ(QNLib::paramNameToString(row.code), row.name);
        // The label falls back to the name, so a row with neither must give an empty text.
        EXPECT_EQ(QNLib::paramDisplayName(row.code), row.label.empty() ? row.name : row.label);
        EXPECT_EQ(QNLib::paramHelpText(row.code), row.help);
        // Several codes may lack a name, and an empty text looks up to 0, so neither the
        // uniqueness check nor the reverse look-up fits such rows. Their code, label and help are
        // already checked.
        if (row.name.empty()) continue;
        EXPECT_TRUE(names.insert(row.name).second) << "name twice";
        EXPECT_EQ(QNLib::paramNameFromString(row.name), row.code);
        ++named;
        // The comparison counts as 0 or 1, so this adds one for each named row that has a label.
        labelled += !row.label.empty();
        helped += !row.help.empty();
    }
    // The loop would pass without checking anything if the file gave no rows; the totals rule that
    // out. They must be changed along with the data file when names, labels or help texts are
    // added or removed.
    EXPECT_EQ(named, 150);
    EXPECT_EQ(labelled, 46);
    EXPECT_EQ(helped, 28);
}

struct LookupCase {
    // Becomes the last part of the test's name through the generator below, so it must be unique
    // and hold only letters and digits.
    const char* name;
    int code;
    const char* text;   // paramNameToString
    const char* label;  // paramDisplayName
};

class ParamNameCases : public testing::TestWithParam<LookupCase> {};

TEST_P(ParamNameCases, GivesNameAndLabel) {
    const auto& c = GetParam();
    EXPECT_EQ(QNLib::paramNameToString(c.code), c.text);
    EXPECT_EQ(QNLib::paramDisplayName(c.code), c.label);
}

// Codes 96 and 10008 lie among the used ranges but have no name; like 0 and -1 they must give
// empty texts rather than a neighbour's. "Uuid" shows the label falling back to the name, and the
// labelled rows show a label that differs from it.
INSTANTIATE_TEST_SUITE_P(
    Codes, ParamNameCases,
    testing::Values(LookupCase{"Uuid", 44, "UUID", "UUID"}, LookupCase{"RtspPortOfUrlHasNoName", 96, "", ""},
                    LookupCase{"RedirectBaseHasNoName", 10008, "", ""}, LookupCase{"Zero", 0, "", ""},
                    LookupCase{"Negative", -1, "", ""}, LookupCase{"LastCode", 10105, "TmpEvent", "TmpEvent"},
                    LookupCase{"Labelled", 38, "TransportProtocol", "Video Transport Protocol"},
                    LookupCase{"LabelWithParentheses", 65, "Duration", "Keep Recorded Video (Days)"},
                    LookupCase{"LowerCaseName", 97, "iPhoneNotificationCooldown",
                               "Wait between iPhone Notifications"},
                    LookupCase{"LabelInAppRange", 205, "AppUrl", "Application URL"},
                    LookupCase{"LastLabel", 6010, "ServerFaceDetection", "Detect Faces"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParamName, FromStringIsExactAndCaseSensitive) {
    // Zero means that no name matched. Blanks aren't trimmed and case isn't folded, so "UUID " and
    // "uuid" both fail.
    const std::pair<const char*, int> cases[] = {
        {"UUID", 44},
        {"uuid", 0},
        {"Uuid", 0},
        {"", 0},
        {"UUID ", 0},
        {" Name", 0},
        {"Name", 2},
        {"A", 101},
        {"Z", 126},
        {"a", 0},
        {"TmpSegments", 10104},
        {"ScheduleNotifyiPhoneOnMotion", 92},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(QNLib::paramNameFromString(text), code) << text;
    // The view is three bytes long, zero included. A comparison that stopped at the zero would
    // find "Id" and return 1.
    EXPECT_EQ(QNLib::paramNameFromString(std::string_view("Id\0", 3)), 0) << "a name followed by a zero byte";
}

TEST(ParamName, HelpTexts) {
    EXPECT_EQ(QNLib::paramHelpText(1), "");
    EXPECT_EQ(QNLib::paramHelpText(96), "");
    EXPECT_EQ(QNLib::paramHelpText(305), "Select Role of User");
    // Written as the settings sheets have always shown it, spelling included.
    EXPECT_EQ(
        QNLib::paramHelpText(92),
        "If motion is detected during this Schedule, you will get instant motifications on your iPhone.");
    // The two sentences of our own: the address asks for a dotted address or a dynamic DNS name, the
    // stream URL gives an HTTP JPEG and an RTSP example.
    const std::string address = QNLib::paramHelpText(3);
    EXPECT_NE(address.find("IP address"), std::string::npos);
    EXPECT_NE(address.find("dynamic DNS"), std::string::npos);
    const std::string stream = QNLib::paramHelpText(41);
    EXPECT_NE(stream.find("http://"), std::string::npos);
    EXPECT_NE(stream.find("rtsp://"), std::string::npos);
}
