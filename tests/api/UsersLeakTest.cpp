// The trees the users resource is handed for its own (the recorder's copies of the users, the
// bodies read with their camera children) are released once a reply is written: after a thousand
// requests of each kind the leak checker of the sanitizer build finds nothing. A program of its
// own, so that nothing else it does can hide or cause a finding.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QNLib/HttpServer/CRUD/UsersCRUD.h"
#include "tests/api/ConfigTestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define QN_LEAK_CHECK 1
#endif

namespace {

using QNTest::Caller;
using QNTest::Op;

class UsersLeakTest : public QNTest::ConfigFixture {};

TEST_F(UsersLeakTest, AThousandRequestsLeaveNothing) {
    QNLib::HttpServer::UsersCRUD users(recorder_.get());
    const std::string children = ", \"children\": [{\"Id\": \"3\"}, {\"Id\": \"4\"}]}";
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(call(users, Op::List, Caller::Viewer3).body.front(), '[');
        ASSERT_EQ(call(users, Op::Get, Caller::Admin, "2").status, 200);
        // Refused and accepted bodies with children, and a rename refused after the look-up.
        call(users, Op::Create, Caller::Admin, "", "{\"Name\": \"a b\"" + children);
        call(users, Op::Update, Caller::Admin, "2", "{\"Role\": \"1\"" + children);
        call(users, Op::Update, Caller::Admin, "2", "{\"Name\": \"x:y\"" + children);
    }
    const std::string name = "u" + std::to_string(1000);
    EXPECT_NE(call(users, Op::Create, Caller::Admin, "",
                   "{\"Name\": \"" + name + "\", \"Password\": \"abcdef\"" + children)
                  .body.find("user is added"),
              std::string::npos);
#ifdef QN_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
    GTEST_SKIP() << "the leak checker comes with the sanitizer build";
#endif
}

}  // namespace
