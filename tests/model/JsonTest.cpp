// The JSON form of containers against Python's json module: every text we write must parse there
// with the expected content, and texts Python writes must read back as the expected containers.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "QNLib/Container/QNContainerJson.h"
#include "QNLib/Util/JsonNesting.h"
#include "tests/model/ContainerTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace QNLib;
using QNTest::TreeGuard;

namespace {

// A parameter code for which the writer has no text name; PeersReadTheQuirksAsTheyAre uses it to
// reach the empty key.
constexpr ParamName kUnnamed = static_cast<ParamName>(96);

// Runs Debian's Python on a script with the file as its argument and returns what it printed.
class PythonPeer {
public:
    // Every call writes the same two file names, so a later run replaces the script and data of
    // the one before. Only standard output is captured and the exit status is not looked at: a
    // script that fails shows up as output that does not match.
    std::string run(const std::string& script, const std::string& fileContents) {
        const auto scriptPath = dir_.path() / "peer.py";
        const auto dataPath = dir_.path() / "data.json";
        // The stream is a temporary, closed at the end of the statement, so the whole script is on
        // disk before Python starts.
        std::ofstream(scriptPath) << script;
        std::ofstream(dataPath, std::ios::binary) << fileContents;
        const std::string command = "/usr/bin/python3 " + scriptPath.string() + " " + dataPath.string();
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        EXPECT_TRUE(pipe) << command;
        std::string out;
        std::array<char, 4096> buffer{};
        while (pipe && fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
        return out;
    }

    // Our text as Python reads it, written back compactly in document order with ASCII escapes.
    std::string reread(const std::string& ourText) {
        // Python's dicts keep the order of the document, so the expected strings check the order
        // of members as well as their values. print adds the newline that ends each of them.
        return run(
            "import json, sys\n"
            "obj = json.load(open(sys.argv[1], encoding='utf-8'))\n"
            "print(json.dumps(obj, ensure_ascii=True, separators=(',', ':')))\n",
            ourText);
    }

    // A text written by Python from the literal given (a Python expression).
    std::string write(const std::string& pythonValue) {
        // The expression is pasted into the script as source, so it takes Python's own literals
        // such as True and None. The data file stays empty because this script never opens it.
        return run("import json, sys\nsys.stdout.write(json.dumps(" + pythonValue + "))\n", "");
    }

private:
    QNTest::TempDir dir_;
};

// Both identifiers get a fixed value, so that a text containing them can be compared literally.
void fixUuid(Container* c, const std::string& uuid) {
    c->setParam(UUID, uuid);
    c->setParam(CurrentUUID, uuid);
}

// recorder > camera (escapes, UTF-8, run-time code) > preset; a second, empty camera.
TreeGuard makeTree() {
    TreeGuard recorder(Container::create());
    // Clearing first leaves only what is set here, so no generated UUID gets into the expected
    // texts.
    recorder->clearParams();
    recorder->setParam(Name, "NVR \xc3\xa9t\xc3\xa9");
    Container* camera = recorder->addNewChild();
    camera->clearParams();
    camera->setParamInt(Id, 3);
    // One value carries a quote, a backslash, a slash, a newline, a tab and a bare control byte,
    // each of which must survive the writer's escaping.
    camera->setParam(Name, "Gate \"north\" \\ 1/2\n\t\x01");
    camera->setParam(OpenedLiveVideoStreamsCount, "2");
    fixUuid(camera, "u-3");
    Container* preset = camera->addNewChild();
    preset->clearParams();
    preset->setParamInt(Id, 1);
    recorder->addNewChild()->clearParams();
    return recorder;
}

TEST(ContainerJsonTest, PythonReadsEveryLevelWithTheExpectedValues) {
    TreeGuard tree = makeTree();
    PythonPeer python;
    // UUID is expected before OpenedLiveVideoStreamsCount although makeTree sets it later: members
    // do not follow the order of setting. The camera without parameters is written as an empty
    // string, not as an empty object.
    EXPECT_EQ(python.reread(ContainerJson::toJson(tree.get(), true)),
              "{\"Name\":\"NVR \\u00e9t\\u00e9\",\"children\":[{\"Id\":\"3\",\"Name\":\"Gate \\\"north\\\" "
              "\\\\ 1/2\\n\\t\\u0001\",\"UUID\":\"u-3\",\"OpenedLiveVideoStreamsCount\":\"2\","
              "\"CurrentUUID\":\"u-3\",\"children\":[{\"Id\":\"1\"}]},\"\"]}\n");
    // Without children; a parameter of the second level is not inherited into the text.
    EXPECT_EQ(python.reread(ContainerJson::toJsonFlat(tree->getChildAt(0)->getChildAt(0))),
              "{\"Id\":\"1\"}\n");
}

TEST(ContainerJsonTest, FilterAndExtraPairsChooseWhatIsWritten) {
    TreeGuard tree = makeTree();
    Container* camera = tree->getChildAt(0);
    PythonPeer python;
    const ContainerJson::ExtraPairs extra{{"Id", "replaced"}, {"Zz", "z"}, {"DeviceType", "Type.X"}};
    // The filter lists Name before Id, yet Id is written first. An extra pair replaces the
    // parameter of the same name in its place, and the others are added although the filter does
    // not list them.
    EXPECT_EQ(python.reread(ContainerJson::toJsonFiltered(camera, false, std::vector{Name, Id}, extra)),
              "{\"Id\":\"replaced\",\"Name\":\"Gate \\\"north\\\" \\\\ "
              "1/2\\n\\t\\u0001\",\"DeviceType\":\"Type.X\","
              "\"Zz\":\"z\"}\n");
    EXPECT_EQ(python.reread(
                  ContainerJson::childrenToJsonArray(camera, true, std::vector{Id}, {{"Kind", "preset"}})),
              "[{\"Id\":\"1\",\"Kind\":\"preset\"}]\n");
    // A child with nothing to write still takes its place in the array.
    EXPECT_EQ(python.reread(ContainerJson::childrenToJsonArray(tree.get(), false, std::vector{Id}, {})),
              "[{\"Id\":\"3\"},\"\"]\n");
    EXPECT_EQ(ContainerJson::childrenToJsonArray(camera->getChildAt(0), true, std::nullopt, {}), "[]");
}

TEST(ContainerJsonTest, PeersReadTheQuirksAsTheyAre) {
    TreeGuard empty(Container::create());
    empty->clearParams();
    EXPECT_EQ(ContainerJson::toJson(empty.get(), true), "\"\"\n");
    PythonPeer python;
    EXPECT_EQ(python.reread(ContainerJson::toJson(empty.get(), true)), "\"\"\n");

    // A code without a text name goes under the empty name, the node's own value: harmless when
    // empty, unwritable otherwise.
    TreeGuard unnamed(Container::create());
    unnamed->clearParams();
    unnamed->setParam(Name, "cam");
    unnamed->setParam(kUnnamed, "");
    EXPECT_EQ(python.reread(ContainerJson::toJson(unnamed.get(), false)), "{\"Name\":\"cam\"}\n");
    unnamed->setParam(kUnnamed, "554");
    // One non-empty value under the empty name costs the whole object: Name is lost too.
    EXPECT_EQ(ContainerJson::toJson(unnamed.get(), false), "{}");
}

TEST(ContainerJsonTest, ReadsTextsPythonWrote) {
    PythonPeer python;
    const std::string text = python.write(
        "{'Name': 'Caf\\u00e9 \\U0001F600 \"x\"', 'IsRecording': True, 'IsOffline': False, 'Port': 8080,"
        " 'Width': 1.5, 'Comment': None, 'Address': '', 'Unknown': 'x', 'Height': {'nested': 1},"
        " 'children': [{'Id': '1', 'children': [{'Id': 'deep'}]}, {'Name': 'second'}, 'not an object']}");
    ASSERT_NE(text.find("\\u00e9"), std::string::npos) << "Python escapes non-ASCII by default";

    AutoContainer all = ContainerJson::fromJson(text, std::nullopt, true);
    ASSERT_TRUE(all);
    // The guard comes before the checks because a failing ASSERT leaves the test at once, and the
    // children would then never be released.
    TreeGuard guard(all);
    EXPECT_EQ(all->getParam(Name, false), "Caf\xc3\xa9 \xf0\x9f\x98\x80 \"x\"");
    EXPECT_EQ(all->getParam(IsRecording, false), "1");
    EXPECT_EQ(all->getParam(IsOffline, false), "0");
    EXPECT_EQ(all->getParam(Port, false), "8080");
    EXPECT_EQ(all->getParam(Width, false), "1.5");
    EXPECT_EQ(all->getParam(Comment, false), "null");
    EXPECT_FALSE(all->hasParam(Address, false));  // empty values are skipped
    EXPECT_FALSE(all->hasParam(Height, false));   // an object has no text
    // The text gives no UUID, so the reader has to supply one: 32 hex digits and 4 hyphens.
    EXPECT_EQ(all->getParam(UUID, false).size(), 36u);
    ASSERT_EQ(all->getChildrenCount(), 3);
    EXPECT_EQ(all->getChildAt(0)->getParam(Id, false), "1");
    EXPECT_EQ(all->getChildAt(0)->getChildrenCount(), 0);  // one level only
    EXPECT_EQ(all->getChildAt(1)->getParam(Name, false), "second");
    EXPECT_EQ(all->getChildAt(2)->getParamsCount(), 2);  // only its fresh UUIDs

    AutoContainer listed = ContainerJson::fromJson(text, std::vector{Port, Address, IsRecording}, false);
    ASSERT_TRUE(listed);
    TreeGuard listedGuard(listed);
    EXPECT_EQ(listed->getParam(Port, false), "8080");
    EXPECT_EQ(listed->getParam(IsRecording, false), "1");
    EXPECT_FALSE(listed->hasParam(Name, false));
    EXPECT_EQ(listed->getChildrenCount(), 0);
}

TEST(ContainerJsonTest, ThreeLevelsWrittenComeBackAsTwo) {
    TreeGuard tree = makeTree();
    AutoContainer back = ContainerJson::fromJson(ContainerJson::toJson(tree.get(), true), std::nullopt, true);
    ASSERT_TRUE(back);
    TreeGuard guard(back);
    EXPECT_EQ(back->getParam(Name, false), tree->getParam(Name, false));
    // The empty camera, written as an empty string, still comes back as a child; only the preset
    // on the third level is lost.
    ASSERT_EQ(back->getChildrenCount(), 2);
    Container* camera = back->getChildAt(0);
    EXPECT_EQ(camera->getParam(Name, false), tree->getChildAt(0)->getParam(Name, false));
    EXPECT_EQ(camera->getParam(UUID, false), "u-3");
    EXPECT_EQ(camera->getParam(OpenedLiveVideoStreamsCount, false), "2");
    EXPECT_EQ(camera->getParent(), back.get());
    EXPECT_EQ(camera->getChildrenCount(), 0);
}

std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The outer object counts as a level: nested(100) makes 101 and is refused, nested(99) makes
// exactly 100 and is read.
TEST(ContainerJsonTest, RefusesMalformedAndTooDeepTexts) {
    for (const std::string& bad :
         {std::string("{\"Name\": \"x\""), std::string("{\"Name\": x}"), std::string(""),
          std::string("{\"Id\":\"1\"} trailing"), "{\"children\":" + nested(100) + "}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ContainerJson::fromJson(bad, std::nullopt, true));
    }
    AutoContainer deepest = ContainerJson::fromJson("{\"children\":" + nested(99) + "}", std::nullopt, true);
    ASSERT_TRUE(deepest);
    TreeGuard guard(deepest);
    // The outermost bracket pair is the children array itself, and its single element becomes one
    // child even though it is an array.
    EXPECT_EQ(deepest->getChildrenCount(), 1);
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct DepthCase {
    const char* name;
    std::string text;
    int depth;
};

class JsonNesting : public testing::TestWithParam<DepthCase> {};

TEST_P(JsonNesting, CountsBracketsOutsideStrings) {
    EXPECT_EQ(jsonNestingDepth(GetParam().text), GetParam().depth);
    // The limit is inclusive: a depth of 2 is within 2, a depth of 3 is not.
    EXPECT_EQ(isJsonNestingWithin(GetParam().text, 2), GetParam().depth <= 2);
}

// Depth is the deepest point, not a total, so Siblings gives 3. Closers without an opener must not
// take it below zero: after the four in UnbalancedClosers, one opener still gives 1.
INSTANTIATE_TEST_SUITE_P(Texts, JsonNesting,
                         testing::Values(DepthCase{"Flat", "{\"a\":\"b\"}", 1},
                                         DepthCase{"Nested", "{\"a\":[{}]}", 3},
                                         DepthCase{"BracketsInStrings", "{\"a\":\"[[[{\"}", 1},
                                         DepthCase{"EscapedQuoteKeepsTheString", "[\"\\\"[[[\"]", 1},
                                         DepthCase{"EscapedBackslashEndsIt", "[\"\\\\\",[[]]]", 3},
                                         DepthCase{"UnbalancedClosers", "]]]}[", 1},
                                         DepthCase{"Siblings", "[[],[],[[]]]", 3}, DepthCase{"Empty", "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The value count bounds what a parser builds from above: a container and each value it holds,
// brackets and commas inside strings not counted.
TEST(JsonValueCount, BoundsTheValuesAParserBuilds) {
    // The counts fit one for each opening bracket and comma outside strings, plus one if the text
    // is not empty. [1,2,3] gives 1 + 2 + 1 = 4. An empty container makes the count run high: the
    // fifth text holds four values but counts 3 + 1 + 1 = 5.
    const struct {
        std::string text;
        size_t count;
    } cases[] = {
        {"", 0},
        {"\"x,y[{\"", 1},
        {"{\"a\":\"b\"}", 2},
        {"[1,2,3]", 4},
        {"{\"a\":[{}],\"b\":\"\\\",{\"}", 5},
        {"{\"children\":[{\"Name\":\"a\"},{\"Name\":\"b\"}]}", 6},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonValueCount(c.text), c.count) << c.text;
    // The count stops once past its bound.
    EXPECT_EQ(jsonValueCount("[" + std::string(1000, ',') + "]", 10), 11u);
}

}  // namespace
