// The users of older databases (their USERS table, read once at start-up) and the user password
// hash that stored users and new ones share.
#pragma once

#include <string>
#include <vector>

namespace QNLib::DB {

struct UserRecord {
    int id = 0;
    int role = 0;
    std::string name;
    std::string deviceToken;
    std::string passwordHash;
    std::string friendlyName;
};

class DBUser {
public:
    DBUser() = delete;

    // Standard Base64 (24 characters) of the MD5 digest of the fixed prefix salt, the password's
    // bytes and the fixed suffix salt. Stored hashes depend on both salts: never change them.
    static std::string hashPassword(const std::string& password);

    // The rows of USERS, read by column position (Id, Role, Name, device token, Password hash,
    // FriendlyName), since older databases name the columns differently. Without the table, or
    // with fewer than six columns, 0 and an empty list (logged). out is replaced; 0 or the error.
    static int listUsers(std::vector<UserRecord>& out);
};

}  // namespace QNLib::DB
