// readFile: whole files and ranges, and every range that does not lie within the file refused
// before anything is allocated, with the list left as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "QNLib/Util/QNFile.h"
#include "tests/support/TestSupport.h"

using Bytes = std::vector<uint8_t>;

namespace {

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

}  // namespace

TEST(ReadFileTest, ReadsRangesAndRefusesThoseOutsideTheFile) {
    QNTest::TempDir dir;
    const auto path = dir.path() / "ten";
    writeFile(path, "0123456789");
    struct Case {
        int64_t offset;
        int64_t length;
        int result;
        std::string bytes;
    };
    const Case cases[] = {
        {0, 0, 0, "0123456789"},
        {4, 0, 0, "456789"},
        {4, 6, 0, "456789"},
        {9, 1, 0, "9"},
        {0, 3, 0, "012"},
        {10, 0, QNLib::kReadFileNothingAtOffset, ""},
        {kMax, 0, QNLib::kReadFileNothingAtOffset, ""},
        {4, 7, QNLib::kReadFilePastEnd, ""},
        {4, kMax, QNLib::kReadFilePastEnd, ""},
        {-1, 0, QNLib::kReadFilePastEnd, ""},
        {kMin, 5, QNLib::kReadFilePastEnd, ""},
        {0, -1, QNLib::kReadFilePastEnd, ""},
    };
    for (const auto& c : cases) {
        Bytes out{'x'};
        EXPECT_EQ(QNLib::readFile(path.string(), out, c.offset, c.length), c.result)
            << c.offset << " " << c.length;
        EXPECT_EQ(out, c.result == 0 ? Bytes(c.bytes.begin(), c.bytes.end()) : Bytes{'x'})
            << c.offset << " " << c.length;
    }
}

TEST(ReadFileTest, RefusesWhatIsNotAReadableRegularFile) {
    QNTest::TempDir dir;
    const auto empty = dir.path() / "empty";
    writeFile(empty, "");
    struct Case {
        std::filesystem::path path;
        int result;
    };
    const Case cases[] = {
        {dir.path() / "missing", QNLib::kReadFileCannotOpen},
        {dir.path(), QNLib::kReadFileCannotOpen},
        {"/dev/zero", QNLib::kReadFileCannotOpen},
        {empty, QNLib::kReadFileNothingAtOffset},
    };
    for (const auto& c : cases) {
        Bytes out{'x'};
        EXPECT_EQ(QNLib::readFile(c.path.string(), out), c.result) << c.path;
        EXPECT_EQ(out, Bytes{'x'}) << c.path;
    }
}
