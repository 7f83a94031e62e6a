// The users resource over a real recorder: one table of requests in order (each row sees what the
// rows before it did), the name and password rules on hostile texts, and the invariant that no
// reply carries a password or a stored hash.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QNLib/HttpServer/CRUD/UsersCRUD.h"
#include "tests/api/ConfigTestSupport.h"

namespace {

using QNTest::Caller;
using QNTest::errorBody;
using QNTest::Op;
using QNTest::successBody;

const std::string kNameRefused = errorBody("User name must contain letters or numbers only.");
const std::string kFriendlyRefused =
    errorBody("Friendly Name name must contain letters, numbers and email addresses only.");
const std::string kPasswordRefused = errorBody("Password must have at least 6 characters.");
const std::string kNotJson = errorBody("could not parse JSON");

// A user object as the resource writes it: Id, Name, Role, then the camera children.
std::string userJson(const std::string& id, const std::string& name, const std::string& role,
                     const std::vector<std::string>& cameras = {}) {
    // The layout is pinned to the byte: an empty camera list leaves out the children key
    // altogether, and a line break follows the closing brace, so in a list the comma between two
    // users starts a line.
    std::string text =
        "{\n    \"Id\": \"" + id + "\",\n    \"Name\": \"" + name + "\",\n    \"Role\": \"" + role + "\"";
    if (!cameras.empty()) {
        text += ",\n    \"children\": [\n";
        for (size_t i = 0; i < cameras.size(); ++i)
            text += std::string(i ? ",\n" : "") + "        {\n            \"Id\": \"" + cameras[i] +
                    "\"\n        }";
        text += "\n    ]";
    }
    return text + "\n}\n";
}

// The parts are glued together without escaping, so a case can put a JSON escape or a raw byte
// into a name. The text in more follows the Role and has to begin with its own comma.
std::string body(const std::string& name, const std::string& password, const std::string& more = "") {
    return "{\"Name\": \"" + name + "\", \"Password\": \"" + password + "\", \"Role\": \"1\"" + more + "}";
}

struct Row {
    const char* what;
    Op op;
    Caller caller;
    std::string id;
    std::string body;
    std::string expected;
    QNLib::HttpServer::QueryParams query = {};
};

class UsersResourceTest : public QNTest::ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        users_ = std::make_unique<QNLib::HttpServer::UsersCRUD>(recorder_.get());
    }
    // Status 200 is expected for refusals too: the body alone tells them from successes. A failed
    // check does not stop the run, but later rows may then fail as well, as they build on the
    // state this one should have left.
    void run(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            const QNTest::Reply reply = call(*users_, row.op, row.caller, row.id, row.body, row.query);
            EXPECT_EQ(reply.status, 200) << row.what;
            EXPECT_EQ(reply.body, row.expected) << row.what;
            bodies_.push_back(reply.body);
        }
    }
    // The stored hashes of every user, as the saved tree holds them.
    std::vector<std::string> storedHashes() {
        std::vector<std::string> hashes;
        const QNLib::Container* slot = recorder_->getConfiguration()->getNamedChild(QNLib::ctUsers);
        // A tree without a users slot gives an empty list, which expectNoSecrets() takes as a
        // failure, not as nothing to check.
        for (int i = 0; slot && i < slot->getChildrenCount(); ++i)
            hashes.push_back(slot->getChildAt(i)->getParam(QNLib::Password, false));
        return hashes;
    }
    // Call it last: it searches the replies gathered in bodies_ so far for the hashes stored at
    // that moment. The quotes around Password matter, since the refusal of a short password has
    // the bare word in its text. Output is cut to 200 bytes because a list can hold a name of
    // nearly 2 MiB.
    void expectNoSecrets() {
        const std::vector<std::string> hashes = storedHashes();
        ASSERT_FALSE(hashes.empty());
        for (const std::string& reply : bodies_) {
            EXPECT_EQ(reply.find("\"Password\""), std::string::npos) << reply.substr(0, 200);
            // An empty hash is skipped, as find() of an empty string matches at position 0 and
            // would fail every reply.
            for (const std::string& hash : hashes)
                if (!hash.empty()) EXPECT_EQ(reply.find(hash), std::string::npos) << reply.substr(0, 200);
        }
    }

    std::unique_ptr<QNLib::HttpServer::UsersCRUD> users_;
    std::vector<std::string> bodies_;
};

// The fixture's users have Ids 1 to 4, so the three adds get 5, 6 and 7. Refused adds use up no
// Id: the second first.last and the friendly name with a blank come between 6 and 7. An add put in
// among these rows shifts the Ids that later rows name.
TEST_F(UsersResourceTest, ListAddGetUpdateRemoveInOrder) {
    // A single camera Id 0 means all cameras; the admin is written without children.
    const std::string all = userJson("1", "admin", "0") + "," + userJson("2", "viewer3", "1", {"3"}) + "," +
                            userJson("3", "viewerall", "1", {"0"}) + "," +
                            userJson("4", "anonymous", "1", {"0"});
    // Id 9 is a number without a user and 2x is no number, so their errors differ. The apnsdevice
    // row has the bad id abc and still gets the parameter's error, which pins the order of the two
    // checks. The rename of user 2 carries Id 6 in its body; the two rows after it show that 2 was
    // renamed and 6 left alone.
    run({
        {"list by the token", Op::List, Caller::Token, "", "", "[" + all + "]"},
        {"list by a read-only user", Op::List, Caller::Viewer3, "", "", "[" + all + "]"},
        {"get has no children", Op::Get, Caller::ViewerAll, "2", "", userJson("2", "viewer3", "1")},
        {"get of no user", Op::Get, Caller::Admin, "9", "", errorBody("unexpected user ID")},
        {"get of a bad id", Op::Get, Caller::Admin, "2x", "", errorBody("unexpected request")},
        {"add without cameras", Op::Create, Caller::Admin, "", body("first.last", "abcdef"),
         successBody("user is added", "5")},
        {"the new user sees all", Op::List, Caller::Admin, "", "",
         "[" + all + "," + userJson("5", "first.last", "1", {"0"}) + "]"},
        {"add with cameras", Op::Create, Caller::Token, "",
         body("cam@home_1", "abcdef", ", \"children\": [{\"Id\": \"3\"}, {\"Id\": \"7\"}]"),
         successBody("user is added", "6")},
        {"get of the new one", Op::Get, Caller::Admin, "6", "", userJson("6", "cam@home_1", "1")},
        {"the same name again", Op::Create, Caller::Admin, "", body("first.last", "abcdef"),
         errorBody("could not add the user")},
        {"friendly name with a blank", Op::Create, Caller::Admin, "",
         body("jo", "abcdef", ", \"FriendlyName\": \"Jo Smith\""), kFriendlyRefused},
        {"friendly name that matches", Op::Create, Caller::Admin, "",
         body("jo", "abcdef", ", \"FriendlyName\": \"jo@example.org\""), successBody("user is added", "7")},
        {"apnsdevice before the id",
         Op::Update,
         Caller::Admin,
         "abc",
         "{}",
         errorBody("invalid parameter"),
         {{"apnsdevice", ""}}},
        {"short new password", Op::Update, Caller::Admin, "2", "{\"Password\": \"abcde\"}", kPasswordRefused},
        {"rename to a colon", Op::Update, Caller::Admin, "2", "{\"Name\": \"a:b\"}", kNameRefused},
        {"rename to another's name", Op::Update, Caller::Admin, "2", "{\"Name\": \"admin\"}",
         errorBody("could not update user")},
        {"kept name", Op::Update, Caller::Admin, "2", "{\"Name\": \"viewer3\"}",
         successBody("user is updated")},
        {"rename, body Id ignored", Op::Update, Caller::Admin, "2",
         "{\"Id\": \"6\", \"Name\": \"viewer.three\"}", successBody("user is updated")},
        {"renamed", Op::Get, Caller::Admin, "2", "", userJson("2", "viewer.three", "1")},
        {"untouched", Op::Get, Caller::Admin, "6", "", userJson("6", "cam@home_1", "1")},
        {"update of no user", Op::Update, Caller::Admin, "99", "{\"Role\": \"1\"}",
         errorBody("could not update user")},
        {"update body not JSON", Op::Update, Caller::Admin, "2", "{\"Role\"", kNotJson},
        {"remove", Op::Remove, Caller::Admin, "5", "", successBody("user is deleted")},
        {"remove again", Op::Remove, Caller::Admin, "5", "", errorBody("could not delete user")},
        {"remove of a bad id", Op::Remove, Caller::Admin, "five", "", errorBody("unexpected request")},
    });
    // The renamed user signs in under the new name only.
    EXPECT_NE(recorder_->authenticateUser("viewer.three", kPassword), nullptr);
    // No accepted update carried a password, so the same one is tried with both names and the name
    // alone decides.
    EXPECT_EQ(recorder_->authenticateUser("viewer3", kPassword), nullptr);
    expectNoSecrets();
}

// The accepted cases add users to one recorder, so their names have to differ from each other and
// from the fixture's: a repeated name would get the recorder's refusal instead of testing its
// rule.
TEST_F(UsersResourceTest, NamesAndPasswordsByTheByte) {
    const std::string longName(10'000, 'a');
    // The name has 2,097,052 bytes; the other 47 bytes of the JSON, password included, bring the
    // body to 2,097,099, which is 53 short of 2 MiB.
    const std::string hugeName(2 * 1024 * 1024 - 100, 'b');
    // The bad byte is the last one, so only a check that reads the name to its end refuses it.
    std::string hugeBad = hugeName;
    hugeBad.back() = '-';
    struct Case {
        const char* what;
        std::string body;
        std::string expected;  // "" for added
    };
    // Password length counts bytes: two 2-byte letters make 4 and a 4-byte sign with a letter 5,
    // both refused, while two 3-byte signs make 6 and pass. The escaped NUL is valid JSON and
    // fails the name rule; the raw one fails the parser, and its string needs the explicit length
    // 3 because the literal would otherwise end at the NUL. Lower-case anonymous gets past the
    // password rule with an empty password and fails only because the name is taken.
    const std::vector<Case> cases{
        {"no name", "{\"Password\": \"abcdef\"}", kNameRefused},
        {"empty name", body("", "abcdef"), kNameRefused},
        {"blank", body("a b", "abcdef"), kNameRefused},
        {"hyphen", body("a-b", "abcdef"), kNameRefused},
        {"colon", body("a:b", "abcdef"), kNameRefused},
        {"NUL", body("a\\u0000b", "abcdef"), kNameRefused},
        {"raw NUL byte is no JSON", body(std::string("a\0b", 3), "abcdef"), kNotJson},
        {"non-ASCII letter", body("J\xc3\xb6rg", "abcdef"), kNameRefused},
        {"line break at the end", body("abc\\n", "abcdef"), kNameRefused},
        {"name as an object", "{\"Name\": {\"a\": \"b\"}, \"Password\": \"abcdef\"}", kNameRefused},
        {"name as an array", "{\"Name\": [\"a\"], \"Password\": \"abcdef\"}", kNameRefused},
        {"nearly 2 MiB with one bad byte", body(hugeBad, "abcdef"), kNameRefused},
        {"10,000 bytes", body(longName, "abcdef"), ""},
        {"nearly 2 MiB", body(hugeName, "abcdef"), ""},
        {"Anonymous has no exception", body("Anonymous", ""), kPasswordRefused},
        {"anonymous taken", body("anonymous", ""), errorBody("could not add the user")},
        {"5 bytes", body("five", "abcde"), kPasswordRefused},
        {"6 bytes", body("six", "abcdef"), ""},
        {"two 2-byte letters", body("umlaut", "\xc3\xa4\xc3\xb6"), kPasswordRefused},
        {"two 3-byte signs are 6 bytes", body("euro", "\xe2\x82\xac\xe2\x82\xac"), ""},
        {"a 4-byte sign and one letter", body("emoji", "\xf0\x9f\x98\x80x"), kPasswordRefused},
        {"password as a number", "{\"Name\": \"num\", \"Password\": 1234567}", ""},
        {"not JSON", "{\"Name\": ", kNotJson},
        {"an array", "[]", kNameRefused},
        {"null", "null", kNameRefused},
        {"children not an array", body("kids", "abcdef", ", \"children\": \"3\""), ""},
        {"a child Id that is no number", body("kidx", "abcdef", ", \"children\": [{\"Id\": \"x\"}]"),
         kNotJson},
        {"a child without an Id", body("kidy", "abcdef", ", \"children\": [{\"Name\": \"3\"}]"), kNotJson},
        {"nested too deep",
         body("deep", "abcdef", ", \"x\": " + std::string(200, '[') + std::string(200, ']')), kNotJson},
    };
    for (const Case& c : cases) {
        // An accepted add is compared by its first 50 bytes only, as the full reply also carries
        // the new user's Id, which the cases do not state.
        const QNTest::Reply reply = call(*users_, Op::Create, Caller::Admin, "", c.body);
        if (c.expected.empty())
            EXPECT_EQ(reply.body.substr(0, 50), successBody("user is added").substr(0, 50)) << c.what;
        else
            EXPECT_EQ(reply.body, c.expected) << c.what;
        bodies_.push_back(reply.body);
    }
    // Duplicate keys: the first is read.
    EXPECT_EQ(call(*users_, Op::Create, Caller::Admin, "",
                   "{\"Name\": \"dup\", \"Name\": \"a b\", \"Password\": \"abcdef\"}")
                  .body.substr(0, 50),
              successBody("user is added").substr(0, 50));
    EXPECT_NE(recorder_->authenticateUser("euro", "\xe2\x82\xac\xe2\x82\xac"), nullptr);
    EXPECT_NE(recorder_->authenticateUser(longName, "abcdef"), nullptr);
    bodies_.push_back(call(*users_, Op::List, Caller::Admin).body);
    expectNoSecrets();
}

TEST_F(UsersResourceTest, KeptNamesOfAnOlderDatabasePassRenamesDoNot) {
    // The recorder stores names as given: the pattern is the resource's.
    addUser("old name", kPassword, 1, {3});
    // An unchanged name is not held to the pattern, so user 5, the first Id after the fixture's
    // four, keeps its blank. With two blanks it is a different name and is refused. The last row
    // shows that the accepted update set the role and the refused one changed nothing.
    run({
        {"kept name with a blank", Op::Update, Caller::Admin, "5",
         "{\"Name\": \"old name\", \"Role\": \"2\"}", successBody("user is updated")},
        {"another name with a blank", Op::Update, Caller::Admin, "5", "{\"Name\": \"old  name\"}",
         kNameRefused},
        {"kept", Op::Get, Caller::Admin, "5", "", userJson("5", "old name", "2")},
    });
}

}  // namespace
