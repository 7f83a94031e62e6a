// The init-reply parser of JSON-defined camera types: splitting replies into pairs, the
// "setParamValue" and "setPtz" rules, the parser's answers, and replies no camera should send.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/DynamicJson/DynamicJsonInitRequestParser.h"
#include "QNLib/Devices/DynamicJson/SetParameterRule.h"
#include "QNLib/Devices/DynamicJson/SetPtzRule.h"

namespace QNLib {
namespace {

using Network::Parser::NameFilter;
using Network::Parser::NameValuePairs;
using Network::Parser::SetParameterRule;
using Network::Parser::SetPtzRule;
using Network::Parser::TextNameValuePairsParser;

// A camera container freed with everything below it.
struct Camera {
    AutoContainer container = Container::create();
    // The destructor body runs before the member `container` is destroyed, so the children are
    // released while their parent still exists. Tests that append presets rely on this, since they
    // never free the children themselves.
    ~Camera() { container->releaseChildren(true); }
    Container* operator->() const { return container.get(); }
    Container* get() const { return container.get(); }
};

// Checks that the splitter answers 0, then hands back the pairs. The end pointer comes from
// size(), so a NUL inside the reply is read like any other byte. EXPECT rather than ASSERT lets
// the helper still return the pairs after a wrong answer, so the caller's comparison is reported
// too.
NameValuePairs parse(const std::string& reply, const std::string& lines, const std::string& pairs) {
    NameValuePairs out;
    EXPECT_EQ(TextNameValuePairsParser(lines, pairs).parse(reply.data(), reply.data() + reply.size(), out),
              0);
    return out;
}

// Both separator fields are sets of characters, not strings to find whole: "\r\n" also splits at a
// lone CR, and ":=" splits at either character. The reply is a std::string so that a case can hold
// NUL bytes.
struct SplitCase {
    const char* name;
    std::string reply;
    std::string lineSeparators;
    std::string pairSeparators;
    NameValuePairs pairs;
};

class PairSplitting : public testing::TestWithParam<SplitCase> {};

TEST_P(PairSplitting, GivesPairsOfTwoPartLines) {
    EXPECT_EQ(parse(GetParam().reply, GetParam().lineSeparators, GetParam().pairSeparators),
              GetParam().pairs);
}

// A line gives a pair only when it splits into exactly two parts with a name that is not empty
// after trimming. "a=1=2" has three parts and is dropped. Without line separators "a=1\nb=2" is
// one line of the parts "a", "1\nb" and "2", so it is dropped too. The HTTP head needs no special
// handling here, as none of its lines contains "=". In NulIsAByte the length 11 takes in the
// literal's closing NUL, which becomes a last line without a separator and gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Replies, PairSplitting,
    testing::Values(
        SplitCase{"CrLfLinesTrimmed", "a=1\r\n  b = 2 \r\n\r\n", "\r\n", "=", {{"a", "1"}, {"b", "2"}}},
        SplitCase{"CrOnlyLineEnds", "a=1\rb=2", "\r\n", "=", {{"a", "1"}, {"b", "2"}}},
        SplitCase{"LfSeparatorTrimsTheCr", "a=1\r\nb=2\r\n", "\n", "=", {{"a", "1"}, {"b", "2"}}},
        SplitCase{"ThreePartsGiveNothing", "a=1=2\nc=3", "\n", "=", {{"c", "3"}}},
        SplitCase{"EmptyNameDroppedEmptyValueKept", "=1\n x = \n", "\n", "=", {{"x", ""}}},
        SplitCase{"NoSeparatorsAtAll", "just some text", "\n", "=", {}},
        SplitCase{"AnyPairSeparator", "a:1\nb=2\nc:3=4", "\n", ":=", {{"a", "1"}, {"b", "2"}}},
        SplitCase{"NoLineSeparatorOneLine", "a=1", "", "=", {{"a", "1"}}},
        SplitCase{"NoLineSeparatorTwoPairsAreOneLine", "a=1\nb=2", "", "=", {}},
        SplitCase{"NoPairSeparator", "a=1\nb=2", "\n", "", {}},
        SplitCase{"NulIsAByte",
                  std::string("a\0b=1\nc=\0\n", 11),
                  "\n",
                  "=",
                  {{std::string("a\0b", 3), "1"}, {"c", std::string("\0", 1)}}},
        SplitCase{"WholeHttpReply",
                  "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nname=value\r\n",
                  "\r\n",
                  "=",
                  {{"name", "value"}}},
        SplitCase{"EmptyReply", "", "\n", "=", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetParameterRule, FirstMatchingPairInReplyOrderSetsTheParameter) {
    // "serial" is found in the first and third names, so the order of these entries decides that
    // "S-1" wins over "S-2".
    const NameValuePairs pairs = {
        {"root.serial", "S-1"}, {"firmware.version", "2.4"}, {"other.serial", "S-2"}};
    struct Case {
        const char* filter;
        const char* value;
        const char* expected;  // null: the parameter stays unset
    };
    // "_1" stands for the value of the matched pair, while other text is stored as written: "ver"
    // is found in "firmware.version", yet the parameter becomes "fixed text" and not "2.4".
    const Case cases[] = {
        {"serial", "_1", "S-1"},        // searched, not anchored: the first of two matches
        {"^firmware\\.", "_1", "2.4"},  // a regular expression
        {"ver", "fixed text", "fixed text"},
        {"^serial", "_1", nullptr},  // no name begins with it
        {"", "_1", "S-1"},           // the empty expression matches every name
    };
    for (const auto& c : cases) {
        // A new camera for each case, so a value set by an earlier filter cannot hide that a later
        // one matched nothing.
        Camera camera;
        SetParameterRule rule(NameFilter(c.filter), Comment, c.value);
        EXPECT_EQ(rule.apply(pairs, camera.get()), 0) << c.filter;
        EXPECT_EQ(camera->hasParam(Comment, false), c.expected != nullptr) << c.filter;
        if (c.expected) EXPECT_EQ(camera->getParam(Comment, false), c.expected) << c.filter;
    }
    // A parameter that is already set stays when nothing matches.
    Camera camera;
    camera->setParam(Comment, "kept");
    SetParameterRule(NameFilter("absent"), Comment, "_1").apply(pairs, camera.get());
    EXPECT_EQ(camera->getParam(Comment, false), "kept");
}

// The expression is checked when the filter is constructed, so a malformed one fails while the
// rules are being built, before any reply is read.
TEST(SetParameterRule, MalformedFilterThrows) {
    EXPECT_THROW(NameFilter("(unclosed"), std::runtime_error);
    EXPECT_THROW(NameFilter("[a-"), std::runtime_error);
}

TEST(SetPtzRule, SetsFlagsAndAppendsNumberedPresets) {
    const NameValuePairs pairs = {{"ptz.enabled", "yes"}};
    Camera camera;
    // This child takes index 0, so the presets the rule appends land at 1 to 3. Their numbering
    // starts at 1 whatever the camera already holds, which is why index and name agree in the loop
    // below.
    camera->addNewChild()->setParam(Name, "existing");
    EXPECT_EQ(SetPtzRule("^ptz\\.", "Relative8|Presets", 3).apply(pairs, camera.get()), 0);
    // Relative8 gives 24 and Presets gives 64, so the stored value is 88.
    EXPECT_EQ(camera->getParamInt(PtzCapabilities, false), 24 | 64);
    ASSERT_EQ(camera->getChildrenCount(), 4);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(camera->getChildAt(i)->getParam(Name, false), std::to_string(i));
        EXPECT_EQ(camera->getChildAt(i)->getParam(Id, false), std::to_string(i));
        EXPECT_EQ(camera->getChildAt(i)->getParent(), camera.get());
    }

    Camera unmatched;
    // No match still answers 0, and the capabilities stay unset rather than becoming 0.
    EXPECT_EQ(SetPtzRule("^zoom", "Presets", 2).apply(pairs, unmatched.get()), 0);
    EXPECT_FALSE(unmatched->hasParam(PtzCapabilities, false));
    EXPECT_EQ(unmatched->getChildrenCount(), 0);

    // An empty filter applies to any reply, even one without pairs.
    Camera any;
    EXPECT_EQ(SetPtzRule("", "Continuous4", 0).apply({}, any.get()), 0);
    EXPECT_EQ(any->getParamInt(PtzCapabilities, false), 1);
    EXPECT_EQ(any->getChildrenCount(), 0);
}

TEST(SetPtzRule, ParsesCapabilityWordsAnywhere) {
    // The flags of the words found are combined with OR: Continuous8 (3), ContinuousZoom (4) and
    // Presets (64) make 71. Relative8 already includes the bit of Relative4, so both together stay
    // 24.
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"Continuous4", 1},
        {"Continuous8", 3},
        {"Continuous8|ContinuousZoom|Presets", 71},
        {"Relative4 Relative8", 24},
        {"xxRelativeZoomxx", 32},
        {"presets|continuous4", 0},  // case matters
    };
    for (const auto& [text, flags] : cases) EXPECT_EQ(SetPtzRule::parsePtzCaps(text), flags) << text;
}

// A rule that answers a fixed value and counts its calls.
class FixedRule final : public Network::Parser::IResponseRule {
public:
    // The counter is held by reference, which lets the const apply() change it. It must outlive
    // the rule.
    FixedRule(int answer, int& calls) : answer_(answer), calls_(calls) {}
    int apply(const NameValuePairs&, Container*) const override {
        ++calls_;
        return answer_;
    }

private:
    int answer_;
    int& calls_;
};

TEST(DynamicJsonInitRequestParser, AnswersTheFirstNonZeroRuleElseItsResult) {
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\nserial=A1\r\n";
    struct Case {
        std::vector<int> ruleAnswers;
        int result;
        int expected;
        int calls;
    };
    // In the fourth case the second rule answers 7, so the third is never called: two calls, and 7
    // instead of the parser's own result 2. With no rules the parser's result is returned
    // directly.
    const Case cases[] = {
        {{0, 0}, 2, 2, 2}, {{0, 0}, 0, 0, 2}, {{0, 0}, 1, 1, 2}, {{0, 7, 0}, 2, 7, 2}, {{}, 2, 2, 0},
    };
    for (const auto& c : cases) {
        int calls = 0;
        Devices::ResponseRules rules;
        for (int answer : c.ruleAnswers) rules.push_back(std::make_shared<FixedRule>(answer, calls));
        Devices::DynamicJsonInitRequestParser parser(TextNameValuePairsParser("\r\n", "="), rules, c.result);
        Camera camera;
        std::string error;
        EXPECT_EQ(parser.parseReply(0, reply.data(), reply.data() + reply.size(), camera.get(), error),
                  c.expected);
        EXPECT_EQ(calls, c.calls);
    }
}

// Replies come from cameras: huge lines and names, arbitrary bytes, expressions the matcher gives
// up on. Each must give pairs and rule results, never a crash.
TEST(DynamicJsonInitRequestParser, SurvivesRepliesNoCameraShouldSend) {
    // The second expression nests one repetition in another, so a long run of "a" without a "b"
    // can make a backtracking matcher try a huge number of ways to divide it.
    Devices::ResponseRules rules = {
        std::make_shared<SetParameterRule>(NameFilter("^x+y"), Comment, "_1"),
        std::make_shared<SetParameterRule>(NameFilter("(a*)*b"), ModelName, "_1"),
        std::make_shared<SetPtzRule>("serial", "Presets", 1),
    };
    Devices::DynamicJsonInitRequestParser parser(TextNameValuePairsParser("\r\n", "="), rules, 2);

    const std::string megabyteName(1 << 20, 'x');
    const std::string longA(100000, 'a');
    std::string random(1 << 16, '\0');
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 generator(7);
    for (char& c : random) c = static_cast<char>(generator());
    const std::string replies[] = {
        megabyteName + "=1\r\n",
        megabyteName + "y=found\r\n",
        longA + "=backtracks\r\n",
        std::string(1 << 20, '='),
        std::string(1 << 20, '\r'),
        std::string(1 << 20, '\0'),
        random,
    };
    for (const std::string& reply : replies) {
        Camera camera;
        std::string error;
        // 2 is the result given to the parser above, so getting it back means that no rule
        // answered anything but 0.
        EXPECT_EQ(parser.parseReply(0, reply.data(), reply.data() + reply.size(), camera.get(), error), 2);
    }
    // The loop checks only the answer. This second pass over the megabyte name ending in "y" shows
    // that "^x+y" really matches a name of that length and stores its value.
    Camera camera;
    std::string error;
    const std::string found = replies[1];
    parser.parseReply(0, found.data(), found.data() + found.size(), camera.get(), error);
    EXPECT_EQ(camera->getParam(Comment, false), "found");
}

}  // namespace
}  // namespace QNLib
