// The stored form of a user's password and its check.
//
// New form: "$pbkdf2-sha256$<iterations>$<salt>$<hash>", PBKDF2-HMAC-SHA256 over a random 16-byte
// salt, salt and 32-byte hash in standard Base64 with padding. Older form: the 24-character
// Base64 of the MD5 digest over two fixed salts and the password, which saved configurations,
// older databases and imports still hold; a match of that form tells the caller to store the
// new one (older builds cannot read it). A stored text of neither form, or one whose iteration
// count lies outside kMinIterations to kMaxIterations, never matches: a hand-edited count must
// not stall the service thread.
//
// Every request authenticates, so PasswordCheckCache keeps successful checks for a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace QNLib::Recorder::Auth {

inline constexpr int kIterations = 100000;
inline constexpr int kMinIterations = 1000;
inline constexpr int kMaxIterations = 10000000;
inline constexpr size_t kSaltBytes = 16;
inline constexpr size_t kHashBytes = 32;
inline constexpr std::string_view kPrefix = "$pbkdf2-sha256$";

enum class HashForm { Pbkdf2, OldMd5 };

struct StoredHash {
    HashForm form = HashForm::Pbkdf2;
    int iterations = 0;         // new form only
    std::vector<uint8_t> salt;  // new form only: 8 to 64 bytes
    std::vector<uint8_t> hash;  // 32 bytes; 16 for the older form
};

// Results of parseStoredHash.
inline constexpr int kMalformed = -1;      // neither form, or bad Base64 or lengths
inline constexpr int kBadIterations = -2;  // an iteration count outside the range

// Reads a stored text without computing anything; 0, or kMalformed / kBadIterations.
int parseStoredHash(std::string_view text, StoredHash& out);

// The new form of password with a fresh salt from the system's random source; "" (logged) for
// a count outside the range, or when the random source or the digest fails.
std::string hashPassword(std::string_view password, int iterations = kIterations);

enum class Check {
    Mismatch,     // a wrong password, or a stored text that never matches
    Match,        // the stored text has the new form
    MatchOldForm  // the older form matched: store hashPassword(password) in its place
};
// Compares in constant time once the digest is made.
Check checkPassword(std::string_view password, std::string_view stored);

// A check with its follow-up: for a match of the older form, the new form to store in its place
// (empty when it could not be made). Thread-safe: the recorder runs it off its service thread.
struct CheckOutcome {
    Check check = Check::Mismatch;
    std::string upgraded;
};
CheckOutcome checkAndUpgrade(std::string_view password, std::string_view stored);

// A stored text of the new form with the usual count, made once per process from a random
// password: checking a name that is no user against it costs what a wrong password costs, so the
// time of an answer tells no one which names exist.
const std::string& standInHash();

// Successful checks, keyed by user Id, the stored text and an HMAC-SHA256 of the password under
// a secret made once per process, so that neither the password nor a plain digest of it is kept.
// A changed password or stored text misses. Entries live kLifetime; when full, the oldest goes.
// Not thread-safe: the recorder uses it on its service thread.
class PasswordCheckCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kLifetime = std::chrono::minutes(15);
    static constexpr size_t kCapacity = 256;

    explicit PasswordCheckCache(size_t capacity = kCapacity, Clock::duration lifetime = kLifetime);

    bool contains(int userId, std::string_view stored, std::string_view password,
                  Clock::time_point now = Clock::now());
    void add(int userId, std::string_view stored, std::string_view password,
             Clock::time_point now = Clock::now());
    void clear();
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::string key;
        Clock::time_point expiry;
    };
    // Empty when the process has no secret (no random source): nothing is then cached.
    static std::string key(int userId, std::string_view stored, std::string_view password);
    void dropExpired(Clock::time_point now);

    size_t capacity_;
    Clock::duration lifetime_;
    std::list<Entry> order_;  // oldest first; with one lifetime for all, also by expiry
    std::unordered_map<std::string, std::list<Entry>::iterator> entries_;
};

}  // namespace QNLib::Recorder::Auth
