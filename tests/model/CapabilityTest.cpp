// Capabilities: the builders' exact choices, the list's key order, look-ups, and the keys of lists
// read from old archives.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNContainer.h"

using QNLib::Capability;
using QNLib::CapabilityList;
using QNLib::Container;
using QNLib::ParamName;
using Kind = QNLib::Capability::Kind;
using Choices = std::vector<std::pair<std::string, std::string>>;  // label, value

namespace {

// Copies the choices out by position as (label, value) pairs, so that one vector comparison checks
// texts, count and order together. The label comes first, as in addValue; setChoices takes its
// lists the other way round.
Choices choicesOf(const Capability& capability) {
    Choices out;
    for (int i = 0; i < capability.getValuesCount(); ++i)
        out.emplace_back(capability.getLabel(i), capability.getValue(i));
    return out;
}

// For capabilities that show the stored value itself as the label. The pair copies v twice, so
// neither half is left moved-from.
Choices sameLabel(std::vector<std::string> values) {
    Choices out;
    for (auto& v : values) out.emplace_back(v, v);
    return out;
}

// Makes an entry that can be recognised later: the default text acts as a tag showing which entry
// survived a replacement or where a re-keyed one ended up.
Capability withDefault(const std::string& text) {
    Capability capability;
    capability.setDefaultString(text);
    return capability;
}

// Walks the list by position through getAt and gathers the reported parameter codes. The result
// follows the list's key order, so tests using it check order as well as content.
std::vector<int> codesOf(const CapabilityList& list) {
    std::vector<int> codes;
    for (int i = 0; i < list.size(); ++i) {
        ParamName code{};
        const Capability* capability = nullptr;
        // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and so do
        // not compile in a function that returns one. After a failure the loop goes on, and the
        // zero-initialised code is what gets pushed.
        EXPECT_EQ(list.getAt(i, code, capability), 0);
        EXPECT_NE(capability, nullptr);
        codes.push_back(code);
    }
    return codes;
}

// Each value is the gap between images in whole milliseconds, 1000 / n rounded down: 3 per second
// gives 333, 6 gives 166, 7 gives 142. The rounding matters, since values are compared as text.
const Choices kImagesPerSecond = {
    {"2 Images per Second", "500"}, {"3 Images per Second", "333"}, {"4 Images per Second", "250"},
    {"5 Images per Second", "200"}, {"6 Images per Second", "166"}, {"7 Images per Second", "142"},
    {"8 Images per Second", "125"}, {"9 Images per Second", "111"}, {"10 Images per Second", "100"}};

// Takes the first list by value and appends to that copy, so the shared constant passed as the
// second argument stays unchanged for the other rows.
Choices concat(Choices a, const Choices& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Values are seconds as text: 2 minutes is 120, 2 hours is 7200. The steps are uneven, so the list
// is spelled out and not computed.
const Choices kCooldown = {
    {"Do not wait", "0"},        {"Wait 1 minute", "60"},     {"Wait 2 minutes", "120"},
    {"Wait 3 minutes", "180"},   {"Wait 4 minutes", "240"},   {"Wait 5 minutes", "300"},
    {"Wait 10 minutes", "600"},  {"Wait 20 minutes", "1200"}, {"Wait 30 minutes", "1800"},
    {"Wait 40 minutes", "2400"}, {"Wait 1 hour", "3600"},     {"Wait 2 hours", "7200"}};
// The order is part of the expectation. "0" stands last although it is the default of both upload
// capabilities, so the default is the choice at index 2 and not the first one shown.
const Choices kUpload = {
    {"Upload Events only", "2"}, {"Upload Events and Continuous Video", "3"}, {"Do not upload video", "0"}};
const Choices kNoYes = {{"No", "0"}, {"Yes", "1"}};

// One row of the builder table: the call to make, the code to look up afterwards and the exact
// state expected there. A builder that adds several codes needs a row for each code to be checked.
struct BuilderCase {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // nothing but letters, digits and underscores, as gtest requires.
    const char* name;
    std::function<void(CapabilityList&)> build;
    ParamName code;
    Kind kind;
    // Both defaults are compared in every row. The one that the kind does not use is expected to
    // stay at 0 or empty: Port has 80 and "", Protocol has 0 and "https".
    int defaultInt;
    const char* defaultText;
    // Bit mask in which 1 means optional and 2 means read-only; the rows with 1 therefore expect
    // an optional parameter.
    int flags;
    Choices choices;
};

class CapabilityBuilders : public testing::TestWithParam<BuilderCase> {};

}  // namespace

// Runs a row's builder on an empty list and looks the entry up by code. The look-up is an ASSERT
// because the checks after it dereference the pointer. Extra entries go unnoticed here;
// BuildersAddOnlyTheirOwnEntries covers those for the builders that add several.
TEST_P(CapabilityBuilders, MakeTheStandardCapability) {
    const BuilderCase& c = GetParam();
    CapabilityList list;
    c.build(list);
    const Capability* capability = nullptr;
    ASSERT_EQ(list.find(c.code, capability), 0);
    EXPECT_EQ(capability->getKind(), c.kind);
    EXPECT_EQ(capability->getDefaultInt(), c.defaultInt);
    EXPECT_EQ(capability->getDefaultString(), c.defaultText);
    EXPECT_EQ(capability->getFlags(), c.flags);
    EXPECT_EQ(choicesOf(*capability), c.choices);
}

// Integer ranges include both ends, so -1 to 2 gives four choices, while 5 to 4 gives none but
// still adds the entry. The range ending at INT_MAX must stop after 2147483647: a loop that steps
// its int counter past the upper end would overflow. Its default of 0 lies outside the range and
// is kept as given. The schedule rows look at one code each, because one call fills four codes;
// the default is "1" for three of them and "2" for ScheduleMailOnMotion, even without choices.
INSTANTIATE_TEST_SUITE_P(
    Builders, CapabilityBuilders,
    testing::Values(
        BuilderCase{"Name", [](auto& l) { l.addNameCapability(); }, QNLib::Name, Kind::String, 0, "", 0, {}},
        BuilderCase{
            "Address", [](auto& l) { l.addAddressCapability(); }, QNLib::Address, Kind::String, 0, "", 0, {}},
        BuilderCase{"Port", [](auto& l) { l.addPortCapability(); }, QNLib::Port, Kind::Int, 80, "", 0, {}},
        BuilderCase{"Protocol", [](auto& l) { l.addProtocolCapability("https"); }, QNLib::Protocol,
                    Kind::StringEnum, 0, "https", 0, sameLabel({"http", "https"})},
        BuilderCase{"UserName",
                    [](auto& l) { l.addUserNameCapability("admin"); },
                    QNLib::UserName,
                    Kind::String,
                    0,
                    "admin",
                    1,
                    {}},
        BuilderCase{"Password",
                    [](auto& l) { l.addPasswordCapability(""); },
                    QNLib::Password,
                    Kind::String,
                    0,
                    "",
                    1,
                    {}},
        BuilderCase{"ServerMotionDetection", [](auto& l) { l.addServerMotionDetectionCapabilities(); },
                    QNLib::ServerMotionDetection, Kind::StringEnum, 0, "1", 1, kNoYes},
        BuilderCase{"ServerMotionDetectionThreshold",
                    [](auto& l) { l.addServerMotionDetectionCapabilities(); },
                    QNLib::ServerMotionDetectionThreshold, Kind::StringEnum, 0, "2", 1,
                    sameLabel({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"})},
        BuilderCase{"ServerFaceDetection",
                    [](auto& l) { l.addServerFaceDetectionCapability(); },
                    QNLib::ServerFaceDetection,
                    Kind::Bool,
                    1,
                    "",
                    1,
                    {}},
        BuilderCase{"ContinuousRecordingFramerate",
                    [](auto& l) { l.addContinuousRecordingFramerateCapability(); },
                    QNLib::ContinuousRecordingFramerateMilliseconds, Kind::StringEnum, 0, "2000", 0,
                    concat({{"1 Image per Minute", "60000"},
                            {"10 Seconds between Images", "10000"},
                            {"5 Seconds between Images", "5000"},
                            {"2 Seconds between Images", "2000"},
                            {"1 Image per Second", "1000"}},
                           kImagesPerSecond)},
        BuilderCase{"EventRecordingFramerate", [](auto& l) { l.addEventRecordingFramerateCapability(); },
                    QNLib::EventRecordingFramerateMilliseconds, Kind::StringEnum, 0, "200", 0,
                    concat({{"1 Image per Second", "1000"}}, kImagesPerSecond)},
        BuilderCase{"FishEye", [](auto& l) { l.addFishEyeCapability(); }, QNLib::FishEye, Kind::StringEnum, 0,
                    "1", 1, kNoYes},
        BuilderCase{"iPhoneNotificationCooldown",
                    [](auto& l) { l.addiPhoneNotificationCooldownCapability(); },
                    QNLib::iPhoneNotificationCooldown, Kind::StringEnum, 0, "0", 0, kCooldown},
        BuilderCase{"EmailCooldown", [](auto& l) { l.addEmailCooldownCapability(); }, QNLib::EmailCooldown,
                    Kind::StringEnum, 0, "0", 0, kCooldown},
        BuilderCase{"FtpUpload", [](auto& l) { l.addFtpUploadCapability(); }, QNLib::FtpUpload,
                    Kind::StringEnum, 0, "0", 0, kUpload},
        BuilderCase{"CloudUploadMode", [](auto& l) { l.addCloudUploadModeCapability(); },
                    QNLib::CloudUploadMode, Kind::StringEnum, 0, "0", 0, kUpload},
        BuilderCase{"RtspDriver",
                    [](auto& l) { l.addRtspDriverCapability(); },
                    QNLib::RtspDriver,
                    Kind::StringEnum,
                    0,
                    "0",
                    0,
                    {{"Live555", "0"}, {"ffmpeg", "1"}, {"Qunell", "2"}}},
        BuilderCase{"CloudPlan",
                    [](auto& l) { l.addCloudPlanCapability(); },
                    QNLib::CloudPlan,
                    Kind::StringEnum,
                    0,
                    "0",
                    0,
                    {{"None", "0"}, {"Backup and Store in Cloud for 30 days", "24"}}},
        BuilderCase{"IntRangeOptional",
                    [](auto& l) { l.addIntRangeCapability(QNLib::Quality, -1, 2, 0, true); }, QNLib::Quality,
                    Kind::StringEnum, 0, "0", 1, sameLabel({"-1", "0", "1", "2"})},
        BuilderCase{"IntRangeEmpty",
                    [](auto& l) { l.addIntRangeCapability(QNLib::Quality, 5, 4, 5, false); },
                    QNLib::Quality,
                    Kind::StringEnum,
                    0,
                    "5",
                    0,
                    {}},
        BuilderCase{"IntRangeEndingAtIntMax",
                    [](auto& l) { l.addIntRangeCapability(QNLib::Quality, INT_MAX - 1, INT_MAX, 0, false); },
                    QNLib::Quality, Kind::StringEnum, 0, "0", 0, sameLabel({"2147483646", "2147483647"})},
        BuilderCase{"SchedulesWithoutChildren",
                    [](auto& l) { l.addScheduleCapabilities(nullptr); },
                    QNLib::Schedule,
                    Kind::StringEnum,
                    0,
                    "1",
                    0,
                    {}},
        BuilderCase{"ScheduleInEvent",
                    [](auto& l) { l.addScheduleCapabilities({{"Always", "1"}, {"Never", "0"}}); },
                    QNLib::ScheduleInEvent,
                    Kind::StringEnum,
                    0,
                    "1",
                    0,
                    {{"Always", "1"}, {"Never", "0"}}},
        BuilderCase{"ScheduleNotify",
                    [](auto& l) { l.addScheduleCapabilities({{"Always", "1"}}); },
                    QNLib::ScheduleNotifyiPhoneOnMotion,
                    Kind::StringEnum,
                    0,
                    "1",
                    0,
                    {{"Always", "1"}}},
        BuilderCase{"ScheduleMail",
                    [](auto& l) { l.addScheduleCapabilities(Choices{}); },
                    QNLib::ScheduleMailOnMotion,
                    Kind::StringEnum,
                    0,
                    "2",
                    0,
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares the complete set of codes after one call, which the table above cannot do. The list is
// cleared between builders so that each expectation sees a single builder's entries.
TEST(CapabilityList, BuildersAddOnlyTheirOwnEntries) {
    CapabilityList list;
    list.addServerMotionDetectionCapabilities();
    EXPECT_EQ(codesOf(list), (std::vector<int>{6000, 6001}));
    list.clear();
    list.addScheduleCapabilities(Choices{});
    // Four entries appear although the list of schedules is empty: having no choices does not
    // suppress a capability.
    EXPECT_EQ(codesOf(list), (std::vector<int>{64, 89, 90, 92}));
    list.clear();
    // The recorder's days to keep recorded video.
    list.addIntRangeCapability(QNLib::Duration, 1, 365, 30, false);
    const Capability* days = nullptr;
    ASSERT_EQ(list.find(QNLib::Duration, days), 0);
    // Fatal on a wrong count, since the lines below read by index up to 364.
    ASSERT_EQ(days->getValuesCount(), 365);
    EXPECT_EQ(days->getValue(0), "1");
    EXPECT_EQ(days->getValue(364), "365");
    // The range starts at 1, so a value sits one below its own number: "30" is at index 29.
    EXPECT_EQ(days->indexOfValue("30"), 29);
}

// Entries are stored in a map sorted by key, and the key is not always the code. Leading codes use
// their own number, the others get 30000 added: Quality, code 7, is kept under 30007 and therefore
// comes after 6010. The entries are set in a mixed order to show that insertion order plays no
// part.
TEST(CapabilityList, VisitsLeadingCodesFirstAndReportsCodesNotKeys) {
    CapabilityList list;
    list.set(QNLib::Quality, Capability());
    list.set(QNLib::FishEye, Capability());
    list.set(QNLib::Port, Capability());
    list.set(QNLib::ServerFaceDetection, Capability());
    list.set(QNLib::Name, Capability());
    EXPECT_EQ(codesOf(list), (std::vector<int>{2, 9, 6010, 7, 93}));
    std::vector<int> keys;
    for (const auto& entry : list.keyedEntries()) keys.push_back(entry.first);
    // The raw keys show the offset that getAt takes off again. It has to exceed the largest
    // leading code, or ordinary codes would mix with the leading ones.
    EXPECT_EQ(keys, (std::vector<int>{2, 9, 6010, 30007, 30093}));

    // Starts with a code that is not in the list, so the last check can tell that a refused getAt
    // leaves its output alone. Valid positions run from 0 to size() - 1.
    ParamName code = QNLib::Id;
    const Capability* capability = nullptr;
    EXPECT_EQ(list.getAt(list.size(), code, capability), -1);
    EXPECT_EQ(list.getAt(-1, code, capability), -1);
    EXPECT_EQ(code, QNLib::Id);
}

TEST(CapabilityList, SetReplacesFindsAndRemoves) {
    CapabilityList list;
    list.set(QNLib::Quality, withDefault("first"));
    list.set(QNLib::Quality, withDefault("second"));
    ASSERT_EQ(list.size(), 1);
    // The non-const pointer selects the look-up that gives write access to the stored entry.
    Capability* capability = nullptr;
    ASSERT_EQ(list.find(QNLib::Quality, capability), 0);
    EXPECT_EQ(capability->getDefaultString(), "second");
    capability->setReadOnly(true);  // the pointer reaches the stored entry
    const Capability* stored = nullptr;
    // Reads through a const view of the list, which shows that the flag was set on the entry
    // itself and not on a copy.
    ASSERT_EQ(std::as_const(list).find(QNLib::Quality, stored), 0);
    EXPECT_TRUE(stored->isReadOnly());

    EXPECT_FALSE(list.contains(QNLib::Name));
    EXPECT_EQ(list.find(QNLib::Name, stored), -1);
    // Removing a code that is absent changes nothing; the size stays at 1.
    list.remove(QNLib::Name);
    EXPECT_EQ(list.size(), 1);
    list.remove(QNLib::Quality);
    EXPECT_FALSE(list.contains(QNLib::Quality));

    // An unknown parameter name reads as code 0: what is stored under it must be found again.
    list.set(static_cast<ParamName>(0), withDefault("unknown"));
    EXPECT_TRUE(list.contains(static_cast<ParamName>(0)));
    // The list was empty before code 0 went in, so this is the sole entry, and it must come back
    // as 0 without the key offset.
    EXPECT_EQ(codesOf(list), std::vector<int>{0});
}

// Covers a single capability without a list: choice look-up, replacing choices, flag bits, and
// turning kinds into text and back.
TEST(Capability, ChoicesFlagsAndKinds) {
    Capability capability;
    EXPECT_EQ(static_cast<int>(capability.getKind()), 0);
    EXPECT_EQ(capability.getValuesCount(), 0);
    // Without choices the answer is still 0, which is then no valid index. A caller has to check
    // getValuesCount before using the result.
    EXPECT_EQ(capability.indexOfValue(""), 0);
    capability.addValue("One", "1");
    // The number is stored as text, so it is found as "2" below. The next line adds the same value
    // again: duplicates are accepted, and the look-up returns the first match, index 1.
    capability.addIntValue("Two", 2);
    capability.addValue("Two again", "2");
    EXPECT_EQ(capability.indexOfValue("1"), 0);
    EXPECT_EQ(capability.indexOfValue("2"), 1);
    // Index 0 means either the first choice or no match, so indexOfValue cannot be used to test
    // whether a value exists.
    EXPECT_EQ(capability.indexOfValue("3"), 0) << "an unknown value shows as the first choice";
    EXPECT_EQ(capability.indexOfValue("One"), 0) << "labels are not values";

    // The arguments are values, then labels. Two values against one label cannot be paired, so the
    // call returns -1 and must do so before touching the present choices.
    EXPECT_EQ(capability.setChoices({"a", "b"}, {"A"}), -1);
    EXPECT_EQ(capability.getValuesCount(), 3) << "a refused replacement keeps the choices";
    EXPECT_EQ(capability.setChoices({"a"}, {"A"}), 0);
    EXPECT_EQ(choicesOf(capability), (Choices{{"A", "a"}}));
    capability.clearValues();
    EXPECT_EQ(capability.getValuesCount(), 0);

    // Bit 4 belongs to neither setter and has to survive both. The steps are 4 + 1 = 5 for
    // optional, 5 + 2 = 7 for read-only, then 7 - 1 = 6 when optional is cleared.
    capability.setFlags(4);
    capability.setOptional(true);
    EXPECT_EQ(capability.getFlags(), 5);
    capability.setReadOnly(true);
    EXPECT_EQ(capability.getFlags(), 7);
    capability.setOptional(false);
    EXPECT_EQ(capability.getFlags(), 6);
    EXPECT_FALSE(capability.isOptional());
    EXPECT_TRUE(capability.isReadOnly());

    // Kind names are matched exactly: a different case or a trailing space already falls back to
    // String, as does an empty text.
    const std::pair<const char*, Kind> kinds[] = {{"Bool", Kind::Bool},     {"Int", Kind::Int},
                                                  {"String", Kind::String}, {"StringEnum", Kind::StringEnum},
                                                  {"bool", Kind::String},   {"stringenum", Kind::String},
                                                  {"", Kind::String},       {"Int ", Kind::String}};
    for (const auto& [text, kind] : kinds) EXPECT_EQ(Capability::kindFromString(text), kind) << text;
    // Each named kind must survive the trip to text and back, or a kind stored by name would
    // change on reading.
    for (Kind kind : {Kind::Bool, Kind::Int, Kind::String, Kind::StringEnum}) {
        EXPECT_EQ(Capability::kindFromString(Capability::kindToString(kind)), kind);
    }
    // Numbers without a kind name give an empty text and no error. Kind 0, which a new Capability
    // starts with, is among them, and reading its empty text back gives String.
    EXPECT_EQ(Capability::kindToString(static_cast<Kind>(104)), "");
    EXPECT_EQ(Capability::kindToString(static_cast<Kind>(0)), "");
}

// The two lists use different numbers: before holds raw map keys as an old archive has them, after
// holds parameter codes in the order the upgraded list visits them. The texts tie an entry in one
// to its place in the other.
struct UpgradeCase {
    const char* name;
    std::vector<std::pair<int, std::string>> before;  // key in the old archive, default text
    std::vector<std::pair<int, std::string>> after;   // code, default text, in list order
};

class UpgradeKeys : public testing::TestWithParam<UpgradeCase> {};

TEST_P(UpgradeKeys, RebuildsKeysOfOldArchives) {
    CapabilityList list;
    // Writes straight into the map, since set() would translate the code into a present-day key
    // and the old key could not be produced.
    for (const auto& [key, text] : GetParam().before) list.keyedEntries().emplace(key, withDefault(text));
    list.upgradeKeys();
    std::vector<std::pair<int, std::string>> after;
    for (int i = 0; i < list.size(); ++i) {
        ParamName code{};
        const Capability* capability = nullptr;
        ASSERT_EQ(list.getAt(i, code, capability), 0);
        after.emplace_back(code, capability->getDefaultString());
    }
    EXPECT_EQ(after, GetParam().after);
    // Visiting by position goes from key to code; contains goes from code to key. Checking both
    // catches an entry that is listed properly but cannot be looked up.
    for (const auto& [code, text] : GetParam().after)
        EXPECT_TRUE(list.contains(static_cast<ParamName>(code)));
}

// A negative key is a position in the table of 18 leading codes, minus 18: -18 is index 0, code 2,
// and -15 is index 3, code 15. Keys from 0 up are plain codes. The older scheme subtracted 17 and
// is recognised by the exact default "http" under -14; then -14 is index 3, code 15, while
// otherwise it is index 4, code 11. Keys that land below index 0 are dropped: -19 normally, -18 in
// the older scheme. Results are sorted by code within the leading group, not by old index.
INSTANTIATE_TEST_SUITE_P(
    Archives, UpgradeKeys,
    testing::Values(
        UpgradeCase{"NameAndQuality", {{-18, "name"}, {7, "quality"}}, {{2, "name"}, {7, "quality"}}},
        UpgradeCase{"EveryLeadingIndex",
                    {{-18, "a"},
                     {-17, "b"},
                     {-16, "c"},
                     {-15, "d"},
                     {-14, "e"},
                     {-13, "f"},
                     {-12, "g"},
                     {-11, "h"},
                     {-10, "i"},
                     {-9, "j"},
                     {-8, "k"},
                     {-7, "l"},
                     {-6, "m"},
                     {-5, "n"},
                     {-4, "o"},
                     {-3, "p"},
                     {-2, "q"},
                     {-1, "r"}},
                    {{2, "a"},
                     {3, "b"},
                     {9, "c"},
                     {11, "e"},
                     {12, "f"},
                     {15, "d"},
                     {34, "j"},
                     {53, "k"},
                     {64, "o"},
                     {65, "l"},
                     {72, "m"},
                     {73, "n"},
                     {89, "p"},
                     {90, "q"},
                     {92, "r"},
                     {6000, "g"},
                     {6001, "h"},
                     {6010, "i"}}},
        // Index minus 17: Protocol sat under -14 with its default "http".
        UpgradeCase{"OlderScheme",
                    {{-17, "name"}, {-14, "http"}, {-13, "user"}, {5, "width"}},
                    {{2, "name"}, {11, "user"}, {15, "http"}, {5, "width"}}},
        UpgradeCase{"UserNameUnderMinus14IsNotTheOlderScheme",
                    {{-18, "name"}, {-14, "https"}},
                    {{2, "name"}, {11, "https"}}},
        // Only a damaged archive holds these: the entry goes, the others stay.
        UpgradeCase{"KeyBelowTheTable",
                    {{-19, "lost"}, {-18, "name"}, {7, "quality"}},
                    {{2, "name"}, {7, "quality"}}},
        UpgradeCase{"OlderSchemeShiftsBelowTheTable", {{-18, "lost"}, {-14, "http"}}, {{15, "http"}}},
        UpgradeCase{"FarBelow", {{INT_MIN, "lost"}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The choices come from the schedules' inherited Name and Id, in child order.
TEST(CapabilityList, ScheduleChoicesFromASchedulesContainer) {
    auto schedules = QNLib::Container::create();
    // A name on the parent itself, so that a child without one has something to inherit.
    schedules->setParam(QNLib::Name, "Schedules");
    Container* always = schedules->addNewChild();
    always->setParam(QNLib::Name, "Always");
    always->setParam(QNLib::Id, "1");
    Container* nights = schedules->addNewChild();
    nights->setParam(QNLib::Name, "Nights");
    nights->setParam(QNLib::Id, "7");
    Container* unnamed = schedules->addNewChild();  // inherits the slot's Name, has no Id anywhere
    (void)unnamed;

    CapabilityList list;
    list.addScheduleCapabilities(schedules.get());
    // The third pair comes from the unnamed child: its label falls back to the parent's name,
    // while its Id is found nowhere and gives an empty value. Such a child is still listed, not
    // skipped.
    const Choices expected = {{"Always", "1"}, {"Nights", "7"}, {"Schedules", ""}};
    for (ParamName code : {QNLib::Schedule, QNLib::ScheduleInEvent, QNLib::ScheduleMailOnMotion,
                           QNLib::ScheduleNotifyiPhoneOnMotion}) {
        const Capability* capability = nullptr;
        ASSERT_EQ(list.find(code, capability), 0) << code;
        EXPECT_EQ(choicesOf(*capability), expected) << code;
        // The defaults are fixed and not taken from the children: "1" happens to be the Id of
        // Always, but "2" matches none of the three choices and is kept all the same.
        EXPECT_EQ(capability->getDefaultString(), code == QNLib::ScheduleMailOnMotion ? "2" : "1") << code;
    }
    // Takes the tree apart by hand at the end. The raw child pointers from addNewChild must be
    // treated as gone from here on.
    schedules->releaseChildren(true);
}
