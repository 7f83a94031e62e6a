// The stored password forms: what the reader accepts, the hash against Python's hashlib, and the
// cache of successful checks.
#include <gtest/gtest.h>

#include <vector>

#include "QNLib/Recorder/Auth/PasswordHash.h"
#include "tests/recorder/PasswordOracle.h"

namespace {

using namespace QNLib::Recorder::Auth;
using Clock = PasswordCheckCache::Clock;

// A valid salt and hash in Base64, for building stored texts.
const std::string kSalt = "AAECAwQFBgcICQoLDA0ODw==";                      // 16 bytes
const std::string kHash = "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4k=";  // 32 bytes

TEST(PasswordHash, NewFormIsWhatHashlibComputes) {
    for (const std::string& password :
         std::vector<std::string>{"", "admin", "pässwörd with spaces", std::string(300, 'x')}) {
        const std::string stored = hashPassword(password);
        ASSERT_TRUE(stored.starts_with("$pbkdf2-sha256$100000$")) << stored;
        EXPECT_EQ(QNTest::pythonPbkdf2(stored, password), stored) << password;
        EXPECT_EQ(checkPassword(password, stored), Check::Match);
        EXPECT_EQ(checkPassword(password + "x", stored), Check::Mismatch);
        StoredHash parsed;
        ASSERT_EQ(parseStoredHash(stored, parsed), 0);
        EXPECT_EQ(parsed.salt.size(), kSaltBytes);
    }
    EXPECT_NE(hashPassword("same"), hashPassword("same")) << "every hash has a salt of its own";
}

TEST(PasswordHash, OldFormMatchesAndAsksForTheNewOne) {
    const std::string old = QNTest::pythonOldForm("secret");
    EXPECT_EQ(checkPassword("secret", old), Check::MatchOldForm);
    EXPECT_EQ(checkPassword("Secret", old), Check::Mismatch);
    EXPECT_EQ(checkPassword("", QNTest::pythonOldForm("")), Check::MatchOldForm);
}

TEST(PasswordHash, UnreadableStoredTextsNeverMatch) {
    const std::string prefix = "$pbkdf2-sha256$";
    struct Case {
        std::string stored;
        int result;
    };
    const Case cases[] = {
        {"", kMalformed},
        {"plain password", kMalformed},
        {QNTest::pythonOldForm("x").substr(0, 23), kMalformed},
        {"!" + QNTest::pythonOldForm("x").substr(1), kMalformed},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAA==", kMalformed},  // 28 characters, 19 bytes
        {"AAAAAAAAAAAAAAAAAAAAAAAB", kMalformed},      // 24 characters, 18 bytes
        {"AAAAAAAAAAAAAAAAAAAAAB==", kMalformed},      // spare bits set: not canonical
        {prefix + "100000$" + kSalt, kMalformed},
        {prefix + "100000$" + kSalt + "$" + kHash + "$", kMalformed},
        {prefix + "$" + kSalt + "$" + kHash, kMalformed},
        {prefix + "-1000$" + kSalt + "$" + kHash, kMalformed},
        {prefix + "1e5$" + kSalt + "$" + kHash, kMalformed},
        {prefix + " 100000$" + kSalt + "$" + kHash, kMalformed},
        {prefix + "0100000$" + kSalt + "$" + kHash, kMalformed},
        {prefix + "999$" + kSalt + "$" + kHash, kBadIterations},
        {prefix + "0$" + kSalt + "$" + kHash, kBadIterations},
        {prefix + "10000001$" + kSalt + "$" + kHash, kBadIterations},
        {prefix + "2147483648$" + kSalt + "$" + kHash, kBadIterations},
        {prefix + "99999999999999999999999999$" + kSalt + "$" + kHash, kBadIterations},
        {prefix + "100000$" + kSalt.substr(0, 22) + "$" + kHash, kMalformed},  // no padding
        {prefix + "100000$" + kSalt + "$" + kHash.substr(4), kMalformed},      // 29 bytes
        {prefix + "100000$AAAA$" + kHash, kMalformed},                         // 3-byte salt
        {prefix + "100000$" + kSalt + "$" + kHash.substr(0, 10) + "*" + kHash.substr(11), kMalformed},
        {prefix + "100000$" + kSalt + "\n$" + kHash, kMalformed},
        {"$pbkdf2-sha1$100000$" + kSalt + "$" + kHash, kMalformed},
        {std::string("$pbkdf2-sha256$100000$\0", 23) + kSalt.substr(1) + "$" + kHash, kMalformed},
    };
    for (const Case& c : cases) {
        StoredHash parsed;
        EXPECT_EQ(parseStoredHash(c.stored, parsed), c.result) << c.stored;
        EXPECT_EQ(checkPassword("x", c.stored), Check::Mismatch) << c.stored;
    }
    StoredHash parsed;
    EXPECT_EQ(parseStoredHash(prefix + "1000$" + kSalt + "$" + kHash, parsed), 0) << "the lowest count";
    EXPECT_EQ(parseStoredHash(prefix + "10000000$" + kSalt + "$" + kHash, parsed), 0) << "the highest count";
    EXPECT_EQ(parsed.iterations, 10000000);
}

TEST(PasswordCheckCache, KeepsSuccessfulChecksForTheirLifetime) {
    PasswordCheckCache cache;
    const Clock::time_point t0 = Clock::now();
    EXPECT_FALSE(cache.contains(1, "stored", "pw", t0));
    cache.add(1, "stored", "pw", t0);
    EXPECT_TRUE(cache.contains(1, "stored", "pw", t0 + std::chrono::minutes(14)));
    struct Miss {
        int user;
        const char* stored;
        const char* password;
    };
    for (const Miss& m : {Miss{1, "stored", "pw2"}, Miss{1, "stored", "p"}, Miss{1, "stored2", "pw"},
                          Miss{2, "stored", "pw"}, Miss{1, "stored", ""}})
        EXPECT_FALSE(cache.contains(m.user, m.stored, m.password, t0)) << m.user << m.stored << m.password;
    EXPECT_FALSE(cache.contains(1, "stored", "pw", t0 + PasswordCheckCache::kLifetime));
    EXPECT_EQ(cache.size(), 0u) << "an expired entry is dropped";
}

TEST(PasswordCheckCache, HoldsAtMostItsCapacityDroppingTheOldest) {
    PasswordCheckCache cache(3);
    const Clock::time_point t0 = Clock::now();
    for (int user = 1; user <= 4; ++user) cache.add(user, "s", "pw", t0 + std::chrono::seconds(user));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.contains(1, "s", "pw", t0 + std::chrono::seconds(5)));
    for (int user = 2; user <= 4; ++user)
        EXPECT_TRUE(cache.contains(user, "s", "pw", t0 + std::chrono::seconds(5)));
    cache.add(2, "s", "pw", t0 + std::chrono::seconds(6));  // again: now the youngest
    cache.add(5, "s", "pw", t0 + std::chrono::seconds(7));
    EXPECT_FALSE(cache.contains(3, "s", "pw", t0 + std::chrono::seconds(8)));
    EXPECT_TRUE(cache.contains(2, "s", "pw", t0 + std::chrono::seconds(8)));
    EXPECT_EQ(PasswordCheckCache::kCapacity, 256u);
}

}  // namespace
