// The application-information container from the build constants.
#include "QNLib/Container/QNApplicationInfo.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "QNLib/Util/BuildInfo.h"

namespace {

TEST(ApplicationInfo, HoldsBuildConstantsOnce) {
    const auto& build = QNLib::Util::buildInfo();
    const auto info = QNLib::getApplicationInfo();
    ASSERT_TRUE(info.get());
    auto param = [&](int code) { return info->getParam(static_cast<QNLib::ParamName>(code), false); };
    EXPECT_EQ(param(212), std::string(build.name) + " " + build.version);
    EXPECT_EQ(param(228), build.name);
    EXPECT_EQ(param(229), build.version);
    EXPECT_EQ(param(227), build.identifier);
    for (int code : {205, 206, 207}) EXPECT_EQ(param(code), build.webUrl) << code;
    EXPECT_EQ(param(210), build.supportEmail);
    EXPECT_EQ(param(213), "1");
    EXPECT_FALSE(param(44).empty());  // a fresh UUID, as every new container
    EXPECT_EQ(info->getParent(), nullptr);

    // Every thread gets the one container.
    std::vector<QNLib::Container*> seen(8);
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = QNLib::getApplicationInfo().get(); });
    for (auto& t : threads) t.join();
    for (auto* s : seen) EXPECT_EQ(s, info.get());
}

}  // namespace
