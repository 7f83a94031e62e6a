// The recorder's users: the list, adding, removing and updating, the password check with both
// stored forms and its cache, and the local access token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QNLib/Recorder/Core/Recorder.h"
#include "tests/recorder/PasswordOracle.h"
#include "tests/recorder/RecorderUsersSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace QNLib;
using QNTest::OwnedTree;

// Drives the users of a started recorder through its public calls and compares the results with
// the live configuration tree and with the configuration file read back. Requests are built as
// temporary containers that are released at scope end, while user() reaches into the ctUsers slot
// for the stored side, so a test can tell a copy from the stored object by its address. Users in
// the older stored form are written directly into that slot, because addUser would store the newer
// form. Tests of saving depend on forgetSaves() coming after the setup calls, which save as well.
class RecorderUsersTest : public QNTest::StartedRecorderFixture {
protected:
    // addUser's result; the given container's Id is the new user's.
    int add(const std::string& name, const std::string& password, int role = 0,
            std::initializer_list<int> cameras = {}, int* id = nullptr) {
        // Released with its camera children when add returns, so what the tests later read through
        // user() has to be held by the recorder itself.
        OwnedTree user;
        user->setParam(Name, name);
        user->setParam(Password, password);
        user->setParamInt(Role, role);
        for (int camera : cameras) user->addNewChild()->setParamInt(Id, camera);
        const int rc = recorder_->addUser(user.get());
        // Read while the request container still exists; addUser hands the new Id back through it,
        // not through its result.
        if (id) *id = user->getParamInt(Id, false);
        return rc;
    }
    // Returns the stored container, or null for an Id not in the list. Tests compare this pointer
    // with the one authenticateUser returns.
    Container* user(int id) { return slot(ctUsers)->findChildByIntParam(Id, id); }
    static std::vector<int> cameraIds(const Container* user) {
        std::vector<int> ids;
        // Keeps the child order, so the comparisons also check that cameras stay in the order
        // given, such as 3 before 0.
        for (int i = 0; i < user->getChildrenCount(); ++i)
            ids.push_back(user->getChildAt(i)->getParamInt(Id, false));
        return ids;
    }
    // A user as an older configuration or database holds it, with the older stored form.
    Container* addOldFormUser(int id, const std::string& name, const std::string& password) {
        // Going past addUser leaves the Id counter of the slot alone and saves nothing, so callers
        // choose an Id that is still free.
        Container* u = slot(ctUsers)->addNewChild();
        u->setParamInt(Id, id);
        u->setParam(Name, name);
        u->setParam(Password, QNTest::pythonOldForm(password));
        return u;
    }
};

TEST_F(RecorderUsersTest, ListHidesTheCloudUserOnlyAndCopiesEveryUser) {
    // The names probe the edges of the filter: "_cloud_" and "_cloud_1234" must be missing from
    // the list, while "_cloudid_5678" lacks the underscore after "cloud" and "x_cloud_" has the
    // text in the wrong place, so both stay.
    ASSERT_EQ(0, add("_cloud_", "a"));
    ASSERT_EQ(0, add("_cloud_1234", "a"));
    ASSERT_EQ(0, add("_cloudid_5678", "a"));
    ASSERT_EQ(0, add("x_cloud_", "a"));
    ASSERT_EQ(0, add("viewer", "a", 1, {3, 0}));
    // Linked before the list is taken, so a user that linking might add would show up as a fourth
    // name.
    ASSERT_EQ(0, recorder_->linkCloudAccount("token", "refresh"));

    OwnedTree list(recorder_->getUsers());
    std::vector<std::string> names;
    for (int i = 0; i < list->getChildrenCount(); ++i)
        names.push_back(list->getChildAt(i)->getParam(Name, false));
    EXPECT_EQ(names, (std::vector<std::string>{"_cloudid_5678", "x_cloud_", "viewer"}));

    const Container* copy = list->getChildAt(2);
    // Looked up by name because positions differ: index 2 of the filtered list is not index 2 of
    // the stored one, which still counts the hidden users.
    const Container* stored = slot(ctUsers)->findChildByParam(Name, "viewer");
    EXPECT_NE(copy, stored);
    EXPECT_EQ(copy->getParam(Password, false), stored->getParam(Password, false));
    EXPECT_EQ(copy->getParamInt(Id, false), stored->getParamInt(Id, false));
    EXPECT_EQ(cameraIds(copy), (std::vector<int>{3, 0}));
    EXPECT_EQ(copy->getChildAt(0)->getParamsCount(), 3) << "Id, and the UUIDs every container has";
    list->getChildAt(2)->setParam(Name, "changed");
    EXPECT_EQ(stored->getParam(Name, false), "viewer") << "the list is a copy";
}

TEST_F(RecorderUsersTest, AddGivesIdsFromTheCounterAndRefusesATakenName) {
    int first = 0, second = 0, third = 0, fourth = 0;
    ASSERT_EQ(0, add("a", "pa", 0, {}, &first));
    ASSERT_EQ(0, add("b", "pb", 1, {2}, &second));
    ASSERT_EQ(0, add("c", "pc", 0, {}, &third));
    EXPECT_EQ((std::vector<int>{first, second, third}), (std::vector<int>{1, 2, 3}));
    {
        // The capture lives in its own block so that it sees the messages of the refused call
        // alone.
        QNTest::LogCapture log;
        EXPECT_EQ(-1, add("b", "other"));
        EXPECT_TRUE(log.contains("User already exists"));
    }
    // The slot's own Id param is the counter and holds the last Id given out, here 3 for "c".
    EXPECT_EQ(slot(ctUsers)->getParamInt(Id, false), 3) << "a refused user takes no Id";
    // Leaves a gap at 2. The next user must get 4 and not the freed Id, and the list then holds 1,
    // 3 and 4.
    ASSERT_EQ(0, recorder_->removeUser(2));
    ASSERT_EQ(0, add("d", "pd", 0, {}, &fourth));
    EXPECT_EQ(fourth, 4);
    EXPECT_EQ(slot(ctUsers)->getChildrenCount(), 3);

    OwnedTree withFriendlyName;
    withFriendlyName->setParam(Name, "e");
    withFriendlyName->setParam(FriendlyName, "Eve");
    ASSERT_EQ(0, recorder_->addUser(withFriendlyName.get()));
    EXPECT_EQ(user(5)->getParam(FriendlyName, false), "Eve");
    EXPECT_NE(recorder_->authenticateUser("e", ""), nullptr) << "no Password: the hash of the empty text";

    // Read from the file with no explicit save before it, so adding and removing must have saved
    // by themselves.
    OwnedTree saved(savedConfiguration());
    const Container* users = saved->getNamedChild(ctUsers);
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users->getParamInt(Id, false), 5) << "the counter is saved";
    EXPECT_EQ(users->findChildByIntParam(Id, 2), nullptr) << "b was removed";
    ASSERT_NE(users->findChildByIntParam(Id, 5), nullptr);
    EXPECT_EQ(users->findChildByIntParam(Id, 5)->getParam(FriendlyName, false), "Eve");
    EXPECT_EQ(users->findChildByIntParam(Id, 4)->getParam(Password, false),
              user(4)->getParam(Password, false));
}

TEST_F(RecorderUsersTest, RemoveAndUpdateOfAnUnknownIdChangeNothing) {
    ASSERT_EQ(0, add("a", "pa"));
    // The add above has saved already; without this, savedSince() would be true whatever the two
    // refused calls do.
    forgetSaves();
    // Spans both refused calls, which is why two messages are expected below, one from each.
    QNTest::LogCapture log;
    EXPECT_EQ(-1, recorder_->removeUser(7));
    OwnedTree unknown;
    unknown->setParamInt(Id, 7);
    unknown->setParam(Name, "x");
    EXPECT_EQ(-1, recorder_->updateUser(unknown.get()));
    EXPECT_EQ(log.count("User not found"), 2u);
    EXPECT_FALSE(savedSince());
    EXPECT_EQ(slot(ctUsers)->getChildrenCount(), 1);
}

TEST_F(RecorderUsersTest, UpdateChangesOnlyWhatIsGiven) {
    int id = 0;
    ASSERT_EQ(0, add("viewer", "old", 1, {1, 2}, &id));
    // Copied before the steps, as the third one replaces the stored hash.
    const std::string oldHash = user(id)->getParam(Password, false);
    struct Step {
        const char* what;
        const char* name;      // null: not given
        const char* password;  // null: not given
        int role;              // -1: not given
        std::vector<int> cameras;
        std::vector<int> expectCameras;
        const char* expectName;
        const char* expectLogin;  // the password that now logs in
    };
    // The steps build on one another, so their order matters. The cameras go from {1, 2}, kept
    // twice, to {5} and then to none, and the last step still logs in with "new", set one step
    // earlier.
    const Step steps[] = {
        {"no Password keeps the hash", "viewer2", nullptr, -1, {}, {1, 2}, "viewer2", "old"},
        {"no children keep the list", nullptr, nullptr, 2, {}, {1, 2}, "viewer2", "old"},
        {"children replace the list", nullptr, "new", -1, {5}, {5}, "viewer2", "new"},
        {"Role 0 clears the list", nullptr, nullptr, 0, {7}, {}, "viewer2", "new"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        OwnedTree given;
        given->setParamInt(Id, id);
        // A value that is not given is left out of the container altogether; setting an empty text
        // would be a different request.
        if (s.name) given->setParam(Name, s.name);
        if (s.password) given->setParam(Password, s.password);
        // Zero must pass here, since the last step gives Role 0 and expects even the camera 7 sent
        // along with it to be dropped.
        if (s.role >= 0) given->setParamInt(Role, s.role);
        for (int camera : s.cameras) given->addNewChild()->setParamInt(Id, camera);
        ASSERT_EQ(0, recorder_->updateUser(given.get()));
        EXPECT_EQ(cameraIds(user(id)), s.expectCameras);
        EXPECT_EQ(user(id)->getParam(Name, false), s.expectName);
        // Compares with the stored container instead of testing for non-null, so a login as some
        // other user would fail too.
        EXPECT_EQ(recorder_->authenticateUser(s.expectName, s.expectLogin), user(id));
    }
    EXPECT_NE(user(id)->getParam(Password, false), oldHash);
    EXPECT_EQ(recorder_->authenticateUser("viewer2", "old"), nullptr);

    OwnedTree friendly;
    friendly->setParamInt(Id, id);
    friendly->setParam(FriendlyName, "The Viewer");
    ASSERT_EQ(0, recorder_->updateUser(friendly.get()));
    EXPECT_EQ(user(id)->getParam(FriendlyName, false), "The Viewer");
}

TEST_F(RecorderUsersTest, UpdateRefusesTheNameOfAnotherUser) {
    int alice = 0, bob = 0;
    ASSERT_EQ(0, add("alice", "pa", 0, {}, &alice));
    ASSERT_EQ(0, add("bob", "pb", 1, {3}, &bob));
    forgetSaves();
    // Asks for a new name, password and role at once, so a refusal that came after part of the
    // work would show: Role 0 would empty the camera list {3}, and "pb" would stop logging in.
    OwnedTree rename;
    rename->setParamInt(Id, bob);
    rename->setParam(Name, "alice");
    rename->setParam(Password, "pb2");
    rename->setParamInt(Role, 0);
    {
        QNTest::LogCapture log;
        EXPECT_EQ(-2, recorder_->updateUser(rename.get()));
        EXPECT_TRUE(log.contains("User already exists"));
    }
    EXPECT_FALSE(savedSince());
    EXPECT_EQ(user(bob)->getParam(Name, false), "bob");
    EXPECT_EQ(cameraIds(user(bob)), std::vector<int>{3});
    EXPECT_EQ(recorder_->authenticateUser("alice", "pa"), user(alice));
    EXPECT_EQ(recorder_->authenticateUser("bob", "pb"), user(bob)) << "a refused update keeps the password";

    rename->setParam(Name, "bob");  // its own Name is no conflict
    // The same request with its name put right; the password and Role it still carries are now
    // accepted.
    EXPECT_EQ(0, recorder_->updateUser(rename.get()));

    // Two users of one Name, as an older configuration may hold them: each may keep it.
    Container* twin = slot(ctUsers)->addNewChild();
    twin->setParamInt(Id, 50);
    twin->setParam(Name, "alice");
    OwnedTree keep;
    keep->setParamInt(Id, 50);
    keep->setParam(Name, "alice");
    keep->setParam(Password, "twin");
    // Succeeds although the user "alice" has the same name, because this user already bears it.
    // After the change to "alice2" the same name counts as taken, and the third update gives -2.
    EXPECT_EQ(0, recorder_->updateUser(keep.get()));
    keep->setParam(Name, "alice2");
    EXPECT_EQ(0, recorder_->updateUser(keep.get()));
    EXPECT_EQ(recorder_->authenticateUser("alice2", "twin"), twin);
    keep->setParam(Name, "alice");
    EXPECT_EQ(-2, recorder_->updateUser(keep.get())) << "but not take it back";
}

TEST_F(RecorderUsersTest, StoredHashIsWhatHashlibComputes) {
    int id = 0;
    ASSERT_EQ(0, add("admin", "s3cret", 0, {}, &id));
    const std::string stored = user(id)->getParam(Password, false);
    EXPECT_TRUE(stored.starts_with("$pbkdf2-sha256$100000$")) << stored;
    // PBKDF2 repeats a hash only with the same salt, so the stored text goes in along with the
    // password, and the comparison covers the whole text.
    EXPECT_EQ(QNTest::pythonPbkdf2(stored, "s3cret"), stored);

    struct Login {
        const char* name;
        const char* password;
        bool accepted;
    };
    // Name and password must match exactly: a trailing space, an empty password, a capital letter
    // in the name and an unknown name are each refused.
    for (const Login& l :
         {Login{"admin", "s3cret", true}, Login{"admin", "s3cret ", false}, Login{"admin", "", false},
          Login{"Admin", "s3cret", false}, Login{"nobody", "s3cret", false}})
        EXPECT_EQ(recorder_->authenticateUser(l.name, l.password) != nullptr, l.accepted)
            << l.name << "/" << l.password;
}

TEST_F(RecorderUsersTest, OldFormLogsInAndIsThenStoredInTheNewForm) {
    Container* old = addOldFormUser(9, "legacy", "pw");
    Container* blank = addOldFormUser(10, "blank", "");
    // Taken by value, because a successful login rewrites this param.
    const std::string oldHash = old->getParam(Password, false);
    ASSERT_EQ(oldHash.size(), 24u);

    // Tried while the old form is still stored; after the upgrade this would no longer exercise
    // the old check.
    EXPECT_EQ(recorder_->authenticateUser("legacy", "wrong"), nullptr);
    EXPECT_EQ(old->getParam(Password, false), oldHash) << "a failed login changes nothing";

    // Makes savedSince() below speak for the login itself, which has to write the upgraded hash to
    // the file.
    forgetSaves();
    ASSERT_EQ(recorder_->authenticateUser("legacy", "pw"), old);
    const std::string upgraded = old->getParam(Password, false);
    EXPECT_TRUE(upgraded.starts_with("$pbkdf2-sha256$100000$")) << upgraded;
    EXPECT_EQ(QNTest::pythonPbkdf2(upgraded, "pw"), upgraded);
    EXPECT_TRUE(savedSince());
    EXPECT_EQ(recorder_->authenticateUser("blank", ""), blank) << "the two salts alone";

    OwnedTree saved(savedConfiguration());
    EXPECT_EQ(saved->getNamedChild(ctUsers)->findChildByIntParam(Id, 9)->getParam(Password, false), upgraded);
    EXPECT_EQ(recorder_->authenticateUser("legacy", "pw"), old);
    EXPECT_EQ(recorder_->authenticateUser("legacy", "wrong"), nullptr);
}

TEST_F(RecorderUsersTest, UnreadableStoredHashesNeverLogIn) {
    const std::string salt = "AAECAwQFBgcICQoLDA0ODw==";
    const std::string hash = "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4k=";
    // The rows fail in different places. 4294967296 is one more than an unsigned 32-bit integer
    // holds and would wrap to 0, while 2000000000 fits even a signed one and must still be
    // refused. The last two have a hash part that does not decode and none at all.
    const std::string stored[] = {
        "",
        "pw",  // a password kept in the clear
        "$pbkdf2-sha256$4294967296$" + salt + "$" + hash,
        "$pbkdf2-sha256$2000000000$" + salt + "$" + hash,
        "$pbkdf2-sha256$100000$" + salt + "$not base64!",
        "$pbkdf2-sha256$100000$" + salt,
    };
    QNTest::LogCapture log;
    int id = 20;
    // Two attempts per row give twelve failed logins but six messages, so the second attempt must
    // fail without logging again.
    for (const std::string& s : stored) {
        Container* u = slot(ctUsers)->addNewChild();
        // Counted up before use, giving Ids 21 to 26 and the names "u21" to "u26", so no lookup by
        // name can hit the user of an earlier row.
        u->setParamInt(Id, ++id);
        u->setParam(Name, "u" + std::to_string(id));
        u->setParam(Password, s);
        EXPECT_EQ(recorder_->authenticateUser("u" + std::to_string(id), "pw"), nullptr) << s;
        EXPECT_EQ(recorder_->authenticateUser("u" + std::to_string(id), "pw"), nullptr) << s;
        // The stored text stays as it was, even in the row where it equals the password tried.
        EXPECT_EQ(u->getParam(Password, false), s);
    }
    EXPECT_EQ(log.count("stored hash unreadable"), std::size(stored)) << "once per user";
}

TEST_F(RecorderUsersTest, ACachedCheckNeverOutlivesAPasswordChange) {
    int id = 0;
    ASSERT_EQ(0, add("admin", "one", 0, {}, &id));
    ASSERT_EQ(recorder_->authenticateUser("admin", "one"), user(id));
    ASSERT_EQ(recorder_->authenticateUser("admin", "one"), user(id));  // from the cache
    // A remembered success must count for the password it was made with, not for the name alone.
    EXPECT_EQ(recorder_->authenticateUser("admin", "two"), nullptr);

    OwnedTree change;
    change->setParamInt(Id, id);
    change->setParam(Password, "two");
    ASSERT_EQ(0, recorder_->updateUser(change.get()));
    // "one" was accepted and cached above, so an entry that survived the update would let it in
    // here.
    EXPECT_EQ(recorder_->authenticateUser("admin", "one"), nullptr);
    EXPECT_EQ(recorder_->authenticateUser("admin", "two"), user(id));

    // "two" has just logged in and may be cached. Adding the name again with another password
    // shows that the entry does not pass to the new user.
    ASSERT_EQ(0, recorder_->removeUser(id));
    ASSERT_EQ(0, add("admin", "three", 0, {}, &id));
    EXPECT_EQ(recorder_->authenticateUser("admin", "two"), nullptr) << "a new user of the old name";
}

TEST_F(RecorderUsersTest, LocalAccessTokenIsKeptInTheConfiguration) {
    EXPECT_EQ(recorder_->getLocalAccessToken(), "");
    recorder_->setLocalAccessToken("8080_abc");
    EXPECT_EQ(recorder_->getConfiguration()->getParam(L, false), "8080_abc");
    EXPECT_EQ(recorder_->getLocalAccessToken(), "8080_abc");
    // Nothing but the setter ran before this, so the token can be in the file only if setting it
    // saves the configuration.
    OwnedTree saved(savedConfiguration());
    EXPECT_EQ(saved->getParam(L, false), "8080_abc");
}

}  // namespace
