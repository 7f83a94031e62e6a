// Which cameras a user's rights let a request see, including stored texts a hand edit damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/HttpServer/CRUD/CameraAccess.h"

namespace {

using namespace QNLib;

struct Case {
    const char* name;
    const char* role;  // null: no Role
    std::vector<std::string> children;
    // The expected answers for the camera Ids 3 and 4.
    bool camera3, camera4;
};

// A missing Role or exactly 0 sees all cameras. Another text, 0x included, is read-only and needs
// a child with the camera's Id, or a child 0 for all of them; a child that is not wholly a number
// grants nothing.
const Case kCases[] = {
    {"NoRoleIsAdministrator", nullptr, {}, true, true},
    {"RoleZero", "0", {}, true, true},
    {"ReadOnlyWithItsCamera", "1", {"3"}, true, false},
    {"ReadOnlyWithAllCameras", "1", {"0"}, true, true},
    {"ReadOnlyWithNone", "1", {}, false, false},
    {"ChildIdNotANumberGrantsNothing", "1", {"x", "3abc", ""}, false, false},
    {"RoleNotANumberIsReadOnly", "x", {"3"}, true, false},
    {"RoleWithTrailingTextIsReadOnly", "0x", {}, false, false},
};

class CameraAccessTest : public testing::TestWithParam<Case> {};

TEST_P(CameraAccessTest, FollowsTheRights) {
    const Case& c = GetParam();
    AutoContainer user = Container::create();
    // A null role leaves the parameter out altogether, which is another case than a text that is
    // no number.
    if (c.role) user->setParam(Role, c.role);
    for (const std::string& id : c.children) user->addNewChild()->setParam(Id, id);
    EXPECT_EQ(c.camera3, HttpServer::cameraAccessAllowed(3, user.get()));
    EXPECT_EQ(c.camera4, HttpServer::cameraAccessAllowed(4, user.get()));
    user->releaseChildren(true);
}

INSTANTIATE_TEST_SUITE_P(Rights, CameraAccessTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             // The row's name becomes part of the test's name, so it must be
                             // unique and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

TEST(CameraAccess, WithoutAUserEverythingIsAllowed) {
    EXPECT_TRUE(HttpServer::cameraAccessAllowed(7, nullptr));
}

}  // namespace
