// The user password hash and the USERS table of older databases.
#include "QNLib/DB/Sqlite/DBUser.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "QNLib/Container/QNString.h"
#include "QNLib/DB/Sqlite/DBConnection.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/Util/Log.h"

namespace QNLib::DB {

using detail::Connection;

namespace {

// Part of the stored hash format: every saved user's hash was made with these two.
constexpr char kPrefixSalt[] = "plum jar ten vows";
// Changing a single character here would make every stored password hash fail to match.
constexpr char kSuffixSalt[] = "pwotregvnlx382TJBWQMLPAXZEYUHR;GDKF";
constexpr int kUserColumns = 6;

// Lets a unique_ptr finalize its statement on every return path of listUsers.
struct FinalizeStatement {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// SQL NULL becomes an empty string. The text is fetched before its length, so that
// sqlite3_column_bytes counts the bytes of the UTF-8 form just returned.
std::string columnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string();
}

}  // namespace

std::string DBUser::hashPassword(const std::string& password) {
    const std::string salted = kPrefixSalt + password + kSuffixSalt;
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    if (EVP_Digest(salted.data(), salted.size(), digest, &length, EVP_md5(), nullptr) != 1 || length != 16) {
        // A provider without MD5 (FIPS only): no stored hash can match then.
        logError(__FILE__, __LINE__, "MD5 digest not available", "");
        length = 16;
        std::fill(std::begin(digest), std::end(digest), 0);
    }
    // 16 bytes make five groups of three and one byte over, so Base64 gives six groups of four, 24
    // characters with padding.
    return String::base64Encode(digest, length);
}

int DBUser::listUsers(std::vector<UserRecord>& out) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    // Cleared at the start, so out is empty after an error as well as when there is no usable
    // table.
    out.clear();
    int rc = 0;
    sqlite3* db = connection.handle(rc);
    if (!db) return rc;

    sqlite3_stmt* raw = nullptr;
    // Looking in sqlite_master first separates a database without the table, which is a normal
    // result, from a real SQL error: preparing a SELECT on a missing table would simply fail.
    if (sqlite3_prepare_v2(
            db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'USERS' COLLATE NOCASE", -1,
            &raw, nullptr) != SQLITE_OK)
        return connection.fail(__FILE__, __LINE__, "find users table");
    // From here find owns the statement, so raw can be reused for the second one. Both owners are
    // declared after lock and are therefore destroyed before it is released.
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> find(raw);
    const int found = sqlite3_step(find.get());
    if (found == SQLITE_DONE) {
        logError(__FILE__, __LINE__, "database: no USERS table", connection.path().c_str());
        return 0;
    }
    if (found != SQLITE_ROW) return connection.fail(__FILE__, __LINE__, "find users table");

    // The columns are read by position: older databases name them differently.
    if (sqlite3_prepare_v2(db, "SELECT * FROM USERS", -1, &raw, nullptr) != SQLITE_OK)
        return connection.fail(__FILE__, __LINE__, "list users");
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> users(raw);
    // Must come before the loop, since SQLite leaves reading a column index out of range
    // undefined. Extra columns after the sixth are ignored.
    if (sqlite3_column_count(users.get()) < kUserColumns) {
        logErrorCode(__FILE__, __LINE__, "database: USERS has fewer columns than expected",
                     sqlite3_column_count(users.get()));
        return 0;
    }
    std::vector<UserRecord> rows;
    int step;
    while ((step = sqlite3_step(users.get())) == SQLITE_ROW) {
        UserRecord& user = rows.emplace_back();
        user.id = sqlite3_column_int(users.get(), 0);
        user.role = sqlite3_column_int(users.get(), 1);
        user.name = columnText(users.get(), 2);
        user.deviceToken = columnText(users.get(), 3);
        user.passwordHash = columnText(users.get(), 4);
        user.friendlyName = columnText(users.get(), 5);
    }
    // The loop ends on any result other than a row, so only SQLITE_DONE means the table was read
    // to its end; otherwise the rows gathered so far are dropped.
    if (step != SQLITE_DONE) return connection.fail(__FILE__, __LINE__, "list users");
    out = std::move(rows);
    return 0;
}

}  // namespace QNLib::DB
