// Request templates and the words of camera-type definitions for requests, modes and PTZ flags.
#include "QNLib/Devices/HttpApiRequest.h"

#include <gtest/gtest.h>

namespace QNLib {
namespace {

// Checks the translation between words and numbers for requests, modes and PTZ flags, then how
// HttpApiRequest settles its method, body and headers. The tests run over small tables of plain
// values and share no state, so their order does not matter. A failed lookup has a fixed answer:
// -1 for a number, an empty string for a word, and 0 for PTZ text without a known word. The
// constructors replace the Automatic method by Post or Get according to the body, while
// getMethodName() decides again for an object whose method was assigned afterwards.
struct WordCase {
    const char* word;
    int id;
};

// Every named request, and both ends of the two numbered series.
const WordCase kRequestWords[] = {
    {"init0", 0},           {"init9", 9},        {"oinit0", 20},       {"oinit9", 29},
    {"getJpeg", 101},       {"getAudio", 103},   {"getLiveId", 116},   {"RTSP", 129},
    {"ptzUp", 200},         {"ptzDown", 201},    {"ptzLeft", 202},     {"ptzRight", 203},
    {"ptzUpLeft", 204},     {"ptzUpRight", 205}, {"ptzDownLeft", 206}, {"ptzDownRight", 207},
    {"ptzZoomIn", 208},     {"ptzZoomOut", 209}, {"ptzStop", 210},     {"ptzZoomStop", 211},
    {"ptzGotoPreset", 222},
};

// One table serves both directions, so a word added to only one of the two functions fails as soon
// as it has a row.
TEST(RequestWords, MapBothWays) {
    for (const auto& c : kRequestWords) {
        EXPECT_EQ(requestIdFromWord(c.word), c.id) << c.word;
        EXPECT_EQ(requestIdToWord(c.id), c.word) << c.id;
    }
}

// Walks through the ids instead of the table, so a word that nobody entered above is still
// checked. Of the ids without a word, 10 and 30 lie just past the two numbered series, 0 to 9 and
// 20 to 29.
TEST(RequestWords, EveryWordOfAnIdLeadsBackToIt) {
    for (int id = -1; id <= 400; ++id) {
        const std::string word = requestIdToWord(id);
        if (!word.empty()) {
            EXPECT_EQ(requestIdFromWord(word), id) << word;
        }
    }
    // The root probe, the own recorder's video stream and a camera's motion stream have no word.
    for (int id : {31, 102, 300, 10, 30}) EXPECT_EQ(requestIdToWord(id), "") << id;
}

TEST(RequestWords, RejectNearMisses) {
    // Matching is exact: a missing digit, a second digit, a trailing blank or another case is
    // refused, and so is the id written as a number.
    for (const char* word : {"", "init", "init10", "init-1", "init ", "Init0", "oinit", "oinit10", "rtsp",
                             "getjpeg", "ptzup", "ptzGotoPreset1", "10"}) {
        // The quotes make an empty word or a trailing blank visible in the failure message.
        EXPECT_EQ(requestIdFromWord(word), -1) << '"' << word << '"';
    }
}

TEST(RequestModeWords, MapBothWaysAndLeaveTheFileModeUnnamed) {
    const std::pair<const char*, int32_t> modes[] = {{"stream", 1}, {"one", 2}, {"rtp", 3}, {"tcp", 4}};
    for (const auto& [word, mode] : modes) {
        EXPECT_EQ(requestModeFromWord(word), mode);
        EXPECT_EQ(requestModeToWord(mode), word);
    }
    // This mode has a number but no word, so a definition cannot ask for it; "file" is refused
    // below for the same reason. Zero is no mode at all.
    EXPECT_EQ(requestModeToWord(RequestMode::JpegFile), "");
    EXPECT_EQ(requestModeToWord(0), "");
    for (const char* word : {"", "One", "rtsp", "file"}) EXPECT_EQ(requestModeFromWord(word), -1) << word;
}

// An eight-way word includes the bit of its four-way form: Continuous4 is 1 and Continuous8 is 3,
// Relative4 is 8 and Relative8 is 24. Relative4 with RelativeZoom gives 8 + 32 = 40. The search is
// case-sensitive, so "continuous4" adds nothing.
TEST(PtzWords, OrTheFlagsOfEveryWordFound) {
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"continuous4", 0},
        {"Continuous4", 1},
        {"Continuous8", 3},
        {"Relative8", 24},
        {"Continuous8|ContinuousZoom|Presets", 71},
        {"Relative4|RelativeZoom", 40},
        {"xxContinuous4yy Relative4", 9},  // found anywhere, with any separator
    };
    for (const auto& [text, flags] : cases) EXPECT_EQ(ptzCapabilitiesFromWords(text), flags) << text;
}

// Compares with the bare numbers 2 and 4, so renumbering the categories would show up here.
TEST(DeviceCategories, ServerTypesAreTheTwoRecorderCategories) {
    for (int category = 0; category <= 12; ++category) {
        EXPECT_EQ(isServerCategory(category), category == 2 || category == 4) << category;
    }
}

// A request built without arguments already has the method Get, not Automatic, so there is nothing
// left to resolve.
TEST(HttpApiRequest, DefaultTemplateReadsOneReplyWithGet) {
    const HttpApiRequest request;
    EXPECT_EQ(request.url, "");
    EXPECT_EQ(request.body, "");
    EXPECT_TRUE(request.bodyData.empty());
    EXPECT_EQ(request.mode, RequestMode::One);
    EXPECT_EQ(request.method, RequestMethod::Get);
    EXPECT_TRUE(request.headers.empty());
    EXPECT_EQ(request.option, 0);
    EXPECT_EQ(request.authChallenge, "");
    EXPECT_EQ(request.getMethodName(), "GET");
}

// Here method is what the caller passes and resolved is what the object must store.
struct MethodCase {
    const char* body;
    int32_t method;
    int32_t resolved;
    const char* name;
};

TEST(HttpApiRequest, TextBodyConstructorResolvesTheAutomaticMethod) {
    const MethodCase cases[] = {
        {"a=1", RequestMethod::Automatic, RequestMethod::Post, "POST"},
        {"", RequestMethod::Automatic, RequestMethod::Get, "GET"},
        {"", RequestMethod::Put, RequestMethod::Put, "PUT"},
        {"x", RequestMethod::Delete, RequestMethod::Delete, "DELETE"},
        {"x", RequestMethod::Get, RequestMethod::Get, "GET"},  // a fixed method stays, body or not
    };
    for (const auto& c : cases) {
        // Null with a count of 0 means no headers. The mode is Stream, not the default One, so a
        // constructor that ignored the argument would be noticed.
        const HttpApiRequest request("{15}://{3}:{9}/cgi", c.body, nullptr, 0, RequestMode::Stream, c.method);
        EXPECT_EQ(request.method, c.resolved) << c.body << " " << c.method;
        EXPECT_EQ(request.getMethodName(), c.name) << c.body << " " << c.method;
        EXPECT_EQ(request.body, c.body);
        EXPECT_TRUE(request.bodyData.empty());
        EXPECT_EQ(request.mode, RequestMode::Stream);
        EXPECT_EQ(request.option, 0);
    }
}

TEST(HttpApiRequest, ByteBodyConstructorKeepsTheTextBodyEmpty) {
    const HttpApiRequest withBytes("{15}://{3}:{9}/", std::vector<uint8_t>{0, 1, 2}, nullptr, 0,
                                   RequestMode::Tcp, RequestMethod::Automatic);
    // The method follows from the bytes here, although the text body is empty. The first byte is
    // zero, so the data must be measured by its length and not read as text.
    EXPECT_EQ(withBytes.method, RequestMethod::Post);
    EXPECT_EQ(withBytes.body, "");
    EXPECT_EQ(withBytes.bodyData, (std::vector<uint8_t>{0, 1, 2}));

    // An empty vector counts as no body, just as an empty text does.
    const HttpApiRequest noBytes("{15}://{3}:{9}/", std::vector<uint8_t>{}, nullptr, 0, RequestMode::Tcp,
                                 RequestMethod::Automatic);
    EXPECT_EQ(noBytes.method, RequestMethod::Get);
}

TEST(HttpApiRequest, MethodNameOfAnUnresolvedMethodLooksAtTheTextBodyOnly) {
    HttpApiRequest request;
    // Assigned after construction, so no constructor had the chance to replace Automatic.
    request.method = RequestMethod::Automatic;
    request.bodyData = {1, 2, 3};
    EXPECT_EQ(request.getMethodName(), "GET");
    request.body = "x";
    EXPECT_EQ(request.getMethodName(), "POST");
    // 99 is none of the known methods; with a text body it is reported as POST, like Automatic.
    request.method = 99;
    EXPECT_EQ(request.getMethodName(), "POST");
}

TEST(HttpApiRequest, HeadersKeepArrayOrderAndRepeatedNames) {
    const HttpHeader headers[] = {{"Cookie", "a={1}"}, {"Accept", "*/*"}, {"Cookie", "b=2"}};
    const HttpApiRequest request("u", "", headers, 3, RequestMode::One, RequestMethod::Get);
    EXPECT_EQ(request.headers, std::vector<HttpHeader>(std::begin(headers), std::end(headers)));

    // The count decides, not the array: with 0 or a negative number the headers are not taken,
    // even though the pointer is valid.
    for (int count : {0, -1}) {
        const HttpApiRequest none("u", "", headers, count, RequestMode::One, RequestMethod::Get);
        EXPECT_TRUE(none.headers.empty()) << count;
    }
}

}  // namespace
}  // namespace QNLib
