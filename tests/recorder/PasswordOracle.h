// Python's hashlib as the independent reference for the stored password forms.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/storage/StorageTestSupport.h"

namespace QNTest {

// The new form recomputed from a stored text's own count and salt: equal to stored when the
// stored hash is PBKDF2-HMAC-SHA256 of password. "" (and a test failure) when python3 fails.
inline std::string pythonPbkdf2(const std::string& stored, const std::string& password) {
    const CommandResult r = runCommand(
        {"python3", "-c",
         "import base64, hashlib, sys\n"
         "_, alg, n, salt, _ = sys.argv[1].split('$')\n"
         "h = hashlib.pbkdf2_hmac('sha256', sys.argv[2].encode(), base64.b64decode(salt), int(n))\n"
         "print('$%s$%s$%s$%s' % (alg, n, salt, base64.b64encode(h).decode()))",
         stored, password});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The older stored form: Base64 of MD5 over the two fixed salts around the password.
inline std::string pythonOldForm(const std::string& password) {
    const CommandResult r =
        runCommand({"python3", "-c",
                    "import base64, hashlib, sys\n"
                    "print(base64.b64encode(hashlib.md5(b'plum jar ten vows' + sys.argv[1].encode() + "
                    "b'pwotregvnlx382TJBWQMLPAXZEYUHR;GDKF').digest()).decode())",
                    password});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace QNTest
