// The stored password forms, their check and the cache of successful checks.
#include "QNLib/Recorder/Auth/PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <climits>

#include "QNLib/Container/QNString.h"
#include "QNLib/DB/Sqlite/DBUser.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Recorder::Auth {

namespace {

constexpr size_t kMinSaltBytes = 8;
constexpr size_t kMaxSaltBytes = 64;
// Base64 turns 16 bytes into six groups of four characters, the last one padded with "==", which
// makes 24.
constexpr size_t kOldFormLength = 24;
constexpr size_t kOldDigestBytes = 16;
// More digits than this cannot be a count in the range, whatever they say.
constexpr size_t kMaxIterationDigits = 8;

// Canonical standard Base64 only: the text must be what encoding its bytes gives back, so that
// stray characters, missing padding and non-zero spare bits are all refused.
bool decodeStrict(std::string_view text, std::vector<uint8_t>& out) {
    // On failure out may already hold decoded bytes, so callers decode into a scratch StoredHash
    // and not into their result.
    if (text.empty() || text.size() % 4 != 0) return false;
    for (char c : text)
        if (String::base64Index(c) > 64) return false;
    out = String::base64Decode(std::string(text));
    // "QQ==" and "QR==" both decode to the single byte 0x41, but only "QQ==" is what encoding
    // gives back, so the second is refused.
    return String::base64Encode(out.data(), out.size()) == text;
}

int parseIterations(std::string_view digits, int& out) {
    if (digits.empty()) return kMalformed;
    for (char c : digits)
        if (c < '0' || c > '9') return kMalformed;
    if (digits.size() > 1 && digits.front() == '0') return kMalformed;  // one text per count
    // Checked before the digits are summed: eight digits reach at most 99999999, which fits an
    // int, so the loop below cannot overflow. A lone "0" passes the earlier checks and fails the
    // range check instead.
    if (digits.size() > kMaxIterationDigits) return kBadIterations;
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    if (value < kMinIterations || value > kMaxIterations) return kBadIterations;
    out = value;
    return 0;
}

bool derive(std::string_view password, const std::vector<uint8_t>& salt, int iterations,
            std::array<uint8_t, kHashBytes>& out) {
    // OpenSSL takes the length as an int, so a longer password is refused rather than cut or
    // turned negative by the cast.
    if (password.size() > static_cast<size_t>(INT_MAX)) return false;
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(),
                             static_cast<int>(out.size()), out.data()) == 1;
}

// The cache's key secret, made once per process; empty when the random source failed.
const std::vector<uint8_t>& processSecret() {
    // Initialised once, also when several threads arrive together. A failure is kept as well: the
    // source is not tried again, and the cache stays off until the process restarts.
    static const std::vector<uint8_t> secret = [] {
        std::vector<uint8_t> bytes(32);
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            logError(__FILE__, __LINE__, "password check cache: no random source, nothing is cached", "");
            bytes.clear();
        }
        return bytes;
    }();
    return secret;
}

}  // namespace

int parseStoredHash(std::string_view text, StoredHash& out) {
    // Cleared first and filled only when the whole text has been accepted, so a failed parse
    // leaves a default StoredHash and no half-read fields.
    out = StoredHash{};
    if (text.starts_with(kPrefix)) {
        std::string_view rest = text.substr(kPrefix.size());
        // Exactly two separators are accepted after the prefix. In "100000$salt$hash" first is 6
        // and second is 11, so the salt is the 4 characters from position 7.
        const size_t first = rest.find('$');
        if (first == std::string_view::npos) return kMalformed;
        const size_t second = rest.find('$', first + 1);
        if (second == std::string_view::npos || rest.find('$', second + 1) != std::string_view::npos)
            return kMalformed;
        StoredHash parsed;
        parsed.form = HashForm::Pbkdf2;
        // The count is judged before the salt and the hash, so a text with a bad count and a bad
        // salt reports kBadIterations.
        if (int rc = parseIterations(rest.substr(0, first), parsed.iterations); rc != 0) return rc;
        if (!decodeStrict(rest.substr(first + 1, second - first - 1), parsed.salt) ||
            parsed.salt.size() < kMinSaltBytes || parsed.salt.size() > kMaxSaltBytes)
            return kMalformed;
        if (!decodeStrict(rest.substr(second + 1), parsed.hash) || parsed.hash.size() != kHashBytes)
            return kMalformed;
        out = std::move(parsed);
        return 0;
    }
    // Text without the new prefix can only be the older form, told by its length alone before
    // anything is decoded. An empty text ends here as malformed.
    if (text.size() != kOldFormLength) return kMalformed;
    StoredHash parsed;
    parsed.form = HashForm::OldMd5;
    if (!decodeStrict(text, parsed.hash) || parsed.hash.size() != kOldDigestBytes) return kMalformed;
    out = std::move(parsed);
    return 0;
}

std::string hashPassword(std::string_view password, int iterations) {
    // The same bounds as in parseIterations(), so each text made here can be read back.
    if (iterations < kMinIterations || iterations > kMaxIterations) {
        logErrorCode(__FILE__, __LINE__, "password hash: iteration count out of range", iterations);
        return {};
    }
    // A fresh salt makes two hashes of one password differ, so stored texts cannot be compared to
    // find out whether passwords are equal; checkPassword() has to derive again.
    std::vector<uint8_t> salt(kSaltBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        logError(__FILE__, __LINE__, "password hash: no random source", "");
        return {};
    }
    std::array<uint8_t, kHashBytes> hash{};
    if (!derive(password, salt, iterations, hash)) {
        logError(__FILE__, __LINE__, "password hash: PBKDF2 failed", "");
        return {};
    }
    // With the default count the text has 91 characters: 15 for the prefix, 6 digits, 24 for the
    // salt, 44 for the hash and two separators.
    std::string text(kPrefix);
    text += std::to_string(iterations);
    text += '$';
    text += String::base64Encode(salt.data(), salt.size());
    text += '$';
    text += String::base64Encode(hash.data(), hash.size());
    return text;
}

Check checkPassword(std::string_view password, std::string_view stored) {
    StoredHash parsed;
    if (parseStoredHash(stored, parsed) != 0) return Check::Mismatch;
    if (parsed.form == HashForm::OldMd5) {
        // The older form is compared as text. That works because the parser let only canonical
        // Base64 through, so equal digests have equal texts.
        const std::string computed = DB::DBUser::hashPassword(std::string(password));
        // The length test comes first because CRYPTO_memcmp reads stored.size() bytes from both
        // sides.
        const bool equal = computed.size() == stored.size() &&
                           CRYPTO_memcmp(computed.data(), stored.data(), stored.size()) == 0;
        return equal ? Check::MatchOldForm : Check::Mismatch;
    }
    std::array<uint8_t, kHashBytes> hash{};
    if (!derive(password, parsed.salt, parsed.iterations, hash)) {
        logError(__FILE__, __LINE__, "password check: PBKDF2 failed", "");
        return Check::Mismatch;
    }
    return CRYPTO_memcmp(hash.data(), parsed.hash.data(), hash.size()) == 0 ? Check::Match : Check::Mismatch;
}

CheckOutcome checkAndUpgrade(std::string_view password, std::string_view stored) {
    CheckOutcome outcome;
    outcome.check = checkPassword(password, stored);
    // If hashing fails, upgraded stays empty but the check still counts as a match. The caller
    // must not store the empty text, which would match no password.
    if (outcome.check == Check::MatchOldForm) outcome.upgraded = hashPassword(password);
    return outcome;
}

const std::string& standInHash() {
    static const std::string stored = [] {
        std::vector<uint8_t> secret(kSaltBytes);
        if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) secret.assign(kSaltBytes, 0);
        // Hashed with the default iteration count, so a check against it does the same work as one
        // against a user's current hash. The password itself is dropped once the hash is made.
        std::string made = hashPassword(String::base64Encode(secret.data(), secret.size()));
        // Without a random source nothing can be hashed; the stand-in then never matches either.
        return made.empty() ? std::string(kPrefix) : made;
    }();
    return stored;
}

PasswordCheckCache::PasswordCheckCache(size_t capacity, Clock::duration lifetime)
    : capacity_(capacity), lifetime_(lifetime) {}

std::string PasswordCheckCache::key(int userId, std::string_view stored, std::string_view password) {
    const std::vector<uint8_t>& secret = processSecret();
    if (secret.empty()) return {};
    unsigned char mac[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(password.data()), password.size(), mac, &length))
        return {};
    // The id holds no newline and the code at the end has a fixed 32 bytes, so different ids or
    // stored texts cannot run together into the same key. The code is raw and may contain zero
    // bytes, hence the append with a length.
    std::string k = std::to_string(userId);
    k += '\n';
    k += stored;
    k += '\n';
    k.append(reinterpret_cast<const char*>(mac), length);
    return k;
}

void PasswordCheckCache::dropExpired(Clock::time_point now) {
    // Stopping at the first live entry is enough because the list is in order of expiry. An entry
    // whose expiry equals now is already gone. The map entry goes first, since its key is read
    // from the list node.
    while (!order_.empty() && order_.front().expiry <= now) {
        entries_.erase(order_.front().key);
        order_.pop_front();
    }
}

bool PasswordCheckCache::contains(int userId, std::string_view stored, std::string_view password,
                                  Clock::time_point now) {
    // Expired entries are removed before the lookup, so whatever is found is still valid. A hit
    // does not extend its lifetime.
    dropExpired(now);
    const std::string k = key(userId, stored, password);
    return !k.empty() && entries_.count(k) != 0;
}

void PasswordCheckCache::add(int userId, std::string_view stored, std::string_view password,
                             Clock::time_point now) {
    // Needed for the eviction loop below: with a capacity of 0 its condition would hold on an
    // empty cache, and front() would be called on an empty list.
    if (capacity_ == 0) return;
    dropExpired(now);
    std::string k = key(userId, stored, password);
    if (k.empty()) return;
    // An entry added again is taken out and put at the back with a new expiry; leaving it in its
    // old place would break the order that dropExpired() relies on.
    if (auto it = entries_.find(k); it != entries_.end()) {
        order_.erase(it->second);
        entries_.erase(it);
    }
    while (entries_.size() >= capacity_) {
        entries_.erase(order_.front().key);
        order_.pop_front();
    }
    // The key is copied into the list before it is moved into the map. The map can keep an
    // iterator to the node because list iterators stay valid while other nodes come and go.
    order_.push_back({k, now + lifetime_});
    entries_.emplace(std::move(k), std::prev(order_.end()));
}

void PasswordCheckCache::clear() {
    // Both containers are emptied together, as the map's values point into the list.
    entries_.clear();
    order_.clear();
}

}  // namespace QNLib::Recorder::Auth
