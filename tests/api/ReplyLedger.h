// The replies a test program of the API reads, kept until the program ends, beside the secrets the
// run stored: the password hash text of every user and every camera password (the camera's
// Password and the password inside its StreamUri). When the program's last test is done, no kept
// body may hold a "Password" key, a hash text or a camera password; only a reply read by an
// administrator may carry a camera password, and only inside a StreamUri value (the camera sheet
// edits it). A leak fails the program, naming the body.
//
// Every way the API tests read replies keeps them here: ApiFixture's curl helpers, the headless
// program's (RecorderProgram), the handler calls of ConfigFixture and the readers of the Python
// clients' output. Secrets come from the configurations of the run: the live one of an in-process
// recorder after each exchange, the saved file of the headless program, and the request bodies the
// tests send.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace QNLib {
class Container;
}

namespace QNTest {

// Who read a reply.
enum class ReplyReader {
    Administrator,  // the token or a user of Role 0
    Other,          // a read-only user, anonymous, or no credentials
};

void keepReply(const std::string& body, ReplyReader reader);

// The users' hash texts and the cameras' passwords of a configuration tree.
void keepSecrets(const QNLib::Container* configuration);
// The hash texts in a saved configuration file (read as bytes: the archive stores them as text).
void keepSecretsOfFile(const std::filesystem::path& configFile);
// The camera passwords a request body sets: the values of "Password" and StreamUri's user-info.
void keepSecretsOfRequest(const std::string& body);

// The user and password of a curl command line's -u or --user option; both empty without one.
std::pair<std::string, std::string> curlCredentials(const std::string& commandLine);

// The reader of a request made with these credentials: the token, or the name of a user whose Role
// is 0 (no Role counts as 0) in the configuration, is an administrator.
ReplyReader readerOf(const QNLib::Container* configuration, const std::string& user,
                     const std::string& password, const std::string& token);

}  // namespace QNTest
