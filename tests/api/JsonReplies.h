// The checks every reply of the API tests passes: Python's json reads it, and it carries none of
// the secrets the test set.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/storage/StorageTestSupport.h"

namespace QNTest {

// Each body whose json.loads fails, with Python's reason, one a line; "" when all are read.
inline std::string bodiesPythonCannotRead(const std::vector<std::string>& bodies,
                                          const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (size_t i = 0; i < bodies.size(); ++i)
        std::ofstream(folder / std::to_string(i), std::ios::binary) << bodies[i];
    const CommandResult r = runCommand({"python3", "-c",
                                        "import json, os, sys\n"
                                        "for n in sorted(os.listdir(sys.argv[1]), key=int):\n"
                                        "    with open(os.path.join(sys.argv[1], n), 'rb') as f:\n"
                                        "        try: json.loads(f.read().decode('utf-8'))\n"
                                        "        except Exception as e: print(n, e)\n",
                                        folder.string()});
    return r.exitCode == 0 ? r.out : "python3 failed: " + r.err;
}

// No body holds a "Password" key or any of the secrets.
inline void expectNoSecrets(const std::vector<std::string>& bodies, const std::vector<std::string>& secrets) {
    for (const std::string& body : bodies) {
        EXPECT_EQ(body.find("\"Password\":"), std::string::npos) << body;
        for (const std::string& secret : secrets)
            if (!secret.empty()) EXPECT_EQ(body.find(secret), std::string::npos) << secret << " in " << body;
    }
}

}  // namespace QNTest
