// The local access token between the recorder's server and a reader in this and in another
// process, through real POSIX shared memory in /dev/shm.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "QNLib/Util/QNILocalAccessToken.h"
#include "QNLib/Util/QNLocalAccessServer.h"
#include "QNLib/Util/QNLocalAssessClient.h"

using QNLib::LocalAccessServer;
using QNLib::LocalAssessClient;

namespace {

constexpr uid_t kNobody = 65534;
constexpr const char* kChildObjectVariable = "QN_TOKEN_CHILD_OBJECT";

class TokenStore : public QNLib::QNILocalAccessToken {
public:
    std::string getLocalAccessToken() override { return token; }
    void setLocalAccessToken(const std::string& value) override { token = value; }
    std::string token;
};

// A name of this process's own, since test programs run in parallel.
std::string objectName(const std::string& what) {
    return "qn_test_" + std::to_string(getpid()) + "_" + what;
}
std::string shmPath(const std::string& name) {
    return "/dev/shm/" + name;
}

// Makes an object the way any other local program could, with the given bytes.
void makeObject(const std::string& name, const std::string& bytes, mode_t mode = 0600) {
    shm_unlink(name.c_str());
    const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, mode);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(fchmod(fd, mode), 0);  // past the umask
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

std::string objectBytes(const std::string& name) {
    std::string out;
    FILE* f = std::fopen(shmPath(name).c_str(), "rb");
    if (!f) return out;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
}

TEST(LocalAccessServer, PublishesPortAndRandomTokenForItsOwnerOnly) {
    const std::string name = objectName("publish");
    TokenStore store;
    const mode_t oldMask = umask(0);  // the mode must not depend on the umask
    {
        LocalAccessServer server(store, 8080, name);
        umask(oldMask);
        ASSERT_EQ(store.token.size(), 35u);
        EXPECT_EQ(store.token.substr(0, 5), "8080_");
        EXPECT_EQ(store.token.find_first_not_of(
                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890", 5),
                  std::string::npos);

        struct stat info {};
        ASSERT_EQ(stat(shmPath(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(objectBytes(name), store.token);  // no terminator, no length field

        EXPECT_EQ(LocalAssessClient::getToken(name), store.token);
        EXPECT_EQ(LocalAssessClient::getServerUrl(LocalAssessClient::readToken(name)),
                  "http://localhost:8080");
    }
    umask(oldMask);
    EXPECT_NE(access(shmPath(name).c_str(), F_OK), 0);
    EXPECT_EQ(LocalAssessClient::readToken(name), "");
}

TEST(LocalAccessServer, NextServerReplacesTokenExactly) {
    const std::string name = objectName("replace");
    TokenStore first;
    TokenStore second;
    auto longer = std::make_unique<LocalAccessServer>(first, 65535, name);
    LocalAccessServer shorter(second, 80, name);
    EXPECT_NE(first.token.substr(6), second.token.substr(3));
    EXPECT_EQ(LocalAssessClient::readToken(name), second.token);
    EXPECT_EQ(objectBytes(name).size(), second.token.size());
    int role = 7;
    EXPECT_TRUE(shorter.checkToken(second.token, role));
}

TEST(LocalAccessServer, CheckTokenWantsTheExactToken) {
    const std::string name = objectName("check");
    TokenStore store;
    LocalAccessServer server(store, 8080, name);
    const std::string token = store.token;
    std::string flipped = token;
    flipped.back() = flipped.back() == 'a' ? 'b' : 'a';
    struct Case {
        std::string password;
        bool passes;
    };
    for (const auto& c : {Case{token, true}, Case{token + "x", false}, Case{token.substr(0, 30), false},
                          Case{flipped, false}, Case{"", false}, Case{"8080_", false}}) {
        int role = 5;
        EXPECT_EQ(server.checkToken(c.password, role), c.passes) << c.password.size();
        EXPECT_EQ(role, c.passes ? 0 : 5);
    }
}

TEST(LocalAssessClient, ServerUrlTakesTextBeforeFirstUnderscore) {
    EXPECT_EQ(LocalAssessClient::getServerUrl("8080_abc_def"), "http://localhost:8080");
    EXPECT_EQ(LocalAssessClient::getServerUrl("9000"), "http://localhost:9000");
    EXPECT_EQ(LocalAssessClient::getServerUrl(""), "http://localhost:");
}

TEST(LocalAssessClient, RefusesObjectsThatAreNoToken) {
    const std::string name = objectName("bad");
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {{"empty", ""},
                          {"oversized", "8080_" + std::string(LocalAssessClient::kMaxObjectBytes - 4, 'a')},
                          {"sized but not yet written", std::string(35, '\0')},
                          {"partly written", "8080_abc" + std::string(27, '\0')}};
    for (const auto& c : cases) {
        makeObject(name, c.bytes);
        EXPECT_EQ(LocalAssessClient::readToken(name), "") << c.what;
    }
    makeObject(name, "8080_" + std::string(LocalAssessClient::kMaxObjectBytes - 5, 'a'));
    EXPECT_EQ(LocalAssessClient::readToken(name).size(), LocalAssessClient::kMaxObjectBytes);
    shm_unlink(name.c_str());
    EXPECT_EQ(LocalAssessClient::readToken(name), "");
}

TEST(LocalAssessClient, RefusesAnotherUsersObject) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand an object to another user";
    const std::string name = objectName("foreign");
    TokenStore store;
    LocalAccessServer server(store, 8080, name);
    ASSERT_EQ(chown(shmPath(name).c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(LocalAssessClient::readToken(name), "");
}

TEST(LocalAccessServer, AnotherUsersObjectInTheWayLeavesItUnpublished) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
    const std::string name = objectName("inway");
    // Root's object, writable by all: an open-or-create would take it over and publish in it.
    // Nobody cannot remove it (/dev/shm is sticky), so creating it exclusively fails instead.
    makeObject(name, "planted", 0666);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
        TokenStore store;
        LocalAccessServer server(store, 8080, name);
        int role = 5;
        const bool refused = !server.checkToken(store.token, role) && role == 5 && !store.token.empty();
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(objectBytes(name), "planted");
    shm_unlink(name.c_str());
}

// Run by the next test in a second process (disabled, so that the program's own run leaves it
// out): prints the token it reads.
TEST(LocalAccessChild, DISABLED_PrintsToken) {
    const char* name = std::getenv(kChildObjectVariable);
    if (!name) GTEST_SKIP() << "only run as the reading process";
    std::printf("token:%s\n", LocalAssessClient::getToken(name).c_str());
}

TEST(LocalAccessServer, AnotherProcessReadsTheToken) {
    const std::string name = objectName("process");
    TokenStore store;
    LocalAccessServer server(store, 8443, name);
    const std::string command = std::string(kChildObjectVariable) + "=" + name + " /proc/" +
                                std::to_string(getpid()) +
                                "/exe --gtest_also_run_disabled_tests "
                                "--gtest_filter=LocalAccessChild.DISABLED_PrintsToken 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_NE(output.find("token:" + store.token + "\n"), std::string::npos) << output;
}

}  // namespace
