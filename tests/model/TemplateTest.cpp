// Request templates expanded against a recorder, camera and preset chain: placeholders, optional
// sections, the parent-only form, the redirect base, credentials, the length placeholder, the
// shared counter and the value filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "tests/model/ContainerTestSupport.h"

using namespace QNLib;

namespace {

constexpr ParamName kRedirectBase = static_cast<ParamName>(10008);

enum class Level { Recorder, Camera, Preset };

// recorder (Id 7, address, port, scheme, credentials)
//   camera (Id 3, InputChannel 0, Width 640, empty FramesPerSecond)
//     preset (Id 9)
class TemplateTest : public testing::Test {
protected:
    TemplateTest() : recorder_(Container::create()) {
        recorder_->setParamInt(Id, 7);
        recorder_->setParam(Address, "10.0.0.2");
        recorder_->setParamInt(Port, 80);
        recorder_->setParam(Protocol, "http");
        recorder_->setParam(UserName, "admin");
        recorder_->setParam(Password, "secret");
        camera_ = recorder_->addNewChild();
        camera_->setParamInt(Id, 3);
        camera_->setParam(InputChannel, "0");
        camera_->setParamInt(Width, 640);
        camera_->setParam(FramesPerSecond, "");
        preset_ = camera_->addNewChild();
        preset_->setParamInt(Id, 9);
    }

    Container* at(Level level) const {
        switch (level) {
            case Level::Recorder:
                return recorder_.get();
            case Level::Camera:
                return camera_;
            case Level::Preset:
                return preset_;
        }
        return nullptr;
    }

    QNTest::TreeGuard recorder_;
    Container* camera_;
    Container* preset_;
};

struct ExpansionCase {
    const char* name;
    Level level;
    const char* templ;
    const char* expected;
};

class Expansion : public TemplateTest, public testing::WithParamInterface<ExpansionCase> {};

TEST_P(Expansion, Expands) {
    const ExpansionCase& tc = GetParam();
    EXPECT_EQ(Container::expandTemplate(at(tc.level), tc.templ), tc.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, Expansion,
    testing::Values(
        ExpansionCase{"LiveImageWithWidthOnly", Level::Camera,
                      "{15}://{3}:{9}/qnnvr/video/live/image/{1}?a=a[?5&w={5}?][?6&h={6}?]",
                      "http://10.0.0.2:80/qnnvr/video/live/image/3?a=a&w=640"},
        ExpansionCase{"PlusOneInSection", Level::Camera,
                      "{15}://{3}:{9}/axis-cgi/jpg/image.cgi[?34?camera={34+1}?]",
                      "http://10.0.0.2:80/axis-cgi/jpg/image.cgi?camera=1"},
        ExpansionCase{"SectionDroppedWithoutCode", Level::Recorder, "/image.cgi[?34?camera={34+1}?]",
                      "/image.cgi"},
        ExpansionCase{"ParentOnly", Level::Preset, "{15}://{3}:{9}/qnnvr/presets/{p1}?goto={1}",
                      "http://10.0.0.2:80/qnnvr/presets/3?goto=9"},
        ExpansionCase{"ParentOnlyAtTheEnd", Level::Preset, "x{p1}", "x3"},
        ExpansionCase{"TwoLevelsUp", Level::Preset, "{pp1}", "7"},
        ExpansionCase{"ParentOnlyAtTheRootStays", Level::Recorder, "{p1}", "{p1}"},
        ExpansionCase{"EmptyValueKeepsSection", Level::Camera, "v[?53&fps={53}?]", "v&fps="},
        ExpansionCase{"UnsetValueDropsSection", Level::Recorder, "v[?53&fps={53}?]", "v"},
        ExpansionCase{"SectionWithoutNumberStays", Level::Camera, "a[?x&w={5}?]b", "a[?x&w=640?]b"},
        ExpansionCase{"UnclosedSectionStays", Level::Camera, "a[?5&w={5}", "a[?5&w=640"},
        ExpansionCase{"SectionsDoNotNest", Level::Camera, "[?5a[?6b?]c?]", "a"},
        ExpansionCase{"SectionNumberTooLongForInt", Level::Camera, "ab[?99999999999&x?]cd", "abcd"},
        ExpansionCase{"UnknownCodeStays", Level::Recorder, "/{5}/{9999}/{6+1}", "/{5}/{9999}/{6+1}"},
        ExpansionCase{"LeadingZeroIsNoPlaceholder", Level::Camera, "{05}{-0}{5 }", "{05}{-0}{5 }"},
        ExpansionCase{"BracesThatFormNothing", Level::Camera, "{}{{5}}[??]{", "{}{640}[??]{"},
        ExpansionCase{"SchemeHostPortNotAtStartStays", Level::Camera, "/{15}://{3}:{9}",
                      "/http://10.0.0.2:80"},
        ExpansionCase{"CredentialsOfTheLevelItself", Level::Recorder, "{10101}", "YWRtaW46c2VjcmV0"},
        ExpansionCase{"CredentialsNotInherited", Level::Camera, "Basic {10101}", "Basic Og=="},
        ExpansionCase{"LengthDecimal", Level::Camera, "{l0}abcdefghijabcdefghijabcdefghijabcdef",
                      "40abcdefghijabcdefghijabcdefghijabcdef"},
        ExpansionCase{"LengthHex", Level::Camera, "{lx0}abcdefghijabcdefghijabcdefghijabcde",
                      "28abcdefghijabcdefghijabcdefghijabcde"},
        ExpansionCase{"LengthNegativeAndOnlyFirst", Level::Camera, "{l-4}abc{l1}", "8abc{l1}"},
        ExpansionCase{"LengthCountsExpandedText", Level::Camera, "{1}{l0}", "35"},
        ExpansionCase{"LengthUnclosedStays", Level::Camera, "{l5", "{l5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TemplateTest, NullContainerGivesTheTemplate) {
    EXPECT_EQ(Container::expandTemplate(nullptr, "{3}[?5x?]{l0}"), "{3}[?5x?]{l0}");
}

TEST_F(TemplateTest, PlusOneOfTextThatIsNoNumberIsOne) {
    camera_->setParam(Comment, "abc");
    camera_->setParam(Quality, " -5x");
    EXPECT_EQ(Container::expandTemplate(camera_, "{43+1} {7+1} {7}"), "1 -4  -5x");
}

// A value is expanded again by the replacements that follow it: those of later codes on the same
// level, those of every code on the levels above.
TEST_F(TemplateTest, ValuesHoldingPlaceholdersAreExpandedByLaterReplacements) {
    camera_->setParam(FramesPerSecond, "25");
    camera_->setParam(Comment, "{53}/{1}/{p1}");  // 53 later, 1 earlier than 43
    EXPECT_EQ(Container::expandTemplate(camera_, "{43}"), "25/7/7");
    // Split over a value and the text after it, a placeholder still forms.
    camera_->setParam(Comment, "{5");
    EXPECT_EQ(Container::expandTemplate(camera_, "{43}3}"), "25");
    EXPECT_EQ(Container::expandTemplate(camera_, "{43}}"),
              "{5}");  // 5 comes before 43 and above none holds it
}

TEST_F(TemplateTest, RedirectBaseReplacesTheLeadingSchemeHostPort) {
    camera_->setParam(kRedirectBase, "https://nvr.example:8443");
    EXPECT_EQ(Container::expandTemplate(preset_, "{15}://{3}:{9}/"), "https://nvr.example:8443/");
    EXPECT_EQ(Container::expandTemplate(recorder_.get(), "{15}://{3}:{9}/"), "http://10.0.0.2:80/");
}

TEST_F(TemplateTest, CounterAdvancesOncePerExpansion) {
    const std::string first = Container::expandTemplate(camera_, "{10100}-{10100}");
    const auto dash = first.find('-');
    ASSERT_NE(dash, std::string::npos);
    EXPECT_EQ(first.substr(0, dash), first.substr(dash + 1));
    // A parent's value that holds the counter reuses the value of this expansion.
    recorder_->setParam(Comment, "{10100}");
    const std::string second = Container::expandTemplate(camera_, "{10100}-{43}");
    EXPECT_EQ(second, std::to_string(std::stoi(first.substr(0, dash)) + 1) + "-" +
                          std::to_string(std::stoi(first.substr(0, dash)) + 1));
    EXPECT_EQ(Container::expandTemplate(camera_, "no counter"), "no counter");
    EXPECT_EQ(Container::expandTemplate(camera_, "{10100}"),
              std::to_string(std::stoi(first.substr(0, dash)) + 2));
}

// Templates are expanded on the service thread and the main thread at once: every expansion must
// get a value of its own.
TEST_F(TemplateTest, CounterValuesAreUniqueAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<long>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t, &seen] {
            for (int i = 0; i < kPerThread; ++i)
                seen[t].push_back(std::stol(Container::expandTemplate(camera_, "{10100}")));
        });
    for (auto& thread : threads) thread.join();
    std::vector<long> all;
    for (const auto& values : seen) all.insert(all.end(), values.begin(), values.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.back() - all.front(), kThreads * kPerThread - 1);
}

TEST_F(TemplateTest, FilterSeesEachPlaceholderValue) {
    recorder_->setParam(UserName, "a@b");
    recorder_->setParam(Password, "p:w/{1}");
    const TemplateValueFilter encodeCredentials = [](ParamName code, const std::string& value) {
        if (code != UserName && code != Password) return value;
        std::string out;
        for (char c : value) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            if (plain) {
                out += c;
            } else {
                static const char* hex = "0123456789ABCDEF";
                out += '%';
                out += hex[static_cast<unsigned char>(c) >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    };
    // The encoded password no longer holds a placeholder; {10101} is Base64 and left alone.
    EXPECT_EQ(
        Container::expandTemplate(recorder_.get(), "{15}://{11}:{12}@{3}:{9}/ {10101}", encodeCredentials),
        "http://a%40b:p%3Aw%2F%7B1%7D@10.0.0.2:80/ YUBiOnA6dy97MX0=");
    EXPECT_EQ(Container::expandTemplate(recorder_.get(), "{12}"), "p:w/{1}");
}

TEST_F(TemplateTest, SubstituteLeavesTheSectionPassInTheTemplate) {
    std::string templ = "[?6h?][?5w={5}?]";
    std::string out;
    camera_->substituteTemplate(templ, out);
    EXPECT_EQ(templ, "w={5}");
    EXPECT_EQ(out, "w=640");
    EXPECT_EQ(camera_->substituteTemplate("[?6h?][?5w={5}?]"), "w=640");
}

}  // namespace
