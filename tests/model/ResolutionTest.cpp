// Resolution: command texts and the order by area, also for sizes whose area passes int's range.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "QNLib/Container/QNResolution.h"

using QNLib::Resolution;

TEST(Resolution, CommandTextOfASize) {
    const Resolution fromSize(640, 480);
    EXPECT_EQ(fromSize.name, "640x480");
    const Resolution none;
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);
    EXPECT_EQ(none.name, "0x0");
    EXPECT_EQ(Resolution(-1, 5).name, "-1x5");
    EXPECT_EQ(Resolution(720, 480, "D1").name, "D1");
}

TEST(Resolution, SetKeepsTheFirstOfEqualAreas) {
    std::set<Resolution> set;
    EXPECT_TRUE(set.insert(Resolution(640, 480)).second);
    EXPECT_FALSE(set.insert(Resolution(480, 640)).second);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.begin()->name, "640x480");
}

TEST(Resolution, OrdersByAreaBeyondIntRange) {
    // 65536 x 65536 is 0 in 32-bit arithmetic and 50000 x 50000 negative; both are the largest here.
    const std::vector<Resolution> sizes = {Resolution(65536, 65536), Resolution(1920, 1080),
                                           Resolution(50000, 50000), Resolution(320, 240),
                                           Resolution(1, 1),         Resolution(46341, 46341)};
    const std::set<Resolution> set(sizes.begin(), sizes.end());
    std::vector<std::string> names;
    for (const auto& r : set) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"1x1", "320x240", "1920x1080", "46341x46341", "50000x50000",
                                               "65536x65536"}));
    EXPECT_EQ(Resolution(65536, 65536).area(), 4294967296LL);
    EXPECT_TRUE(Resolution(1, 1) < Resolution(65536, 65536));
    EXPECT_FALSE(Resolution(65536, 65536) < Resolution(1, 1));
}
