#include "tests/api/RecorderProgram.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace QNTest {

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

RecorderProgram::RecorderProgram(std::string program, std::filesystem::path folder,
                                 std::vector<std::string> extraArgs)
    : program_(std::move(program)), folder_(std::move(folder)), extraArgs_(std::move(extraArgs)) {
    static std::atomic<int> counter{0};
    tokenObject_ = "vistrel_program_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

int RecorderProgram::pid() const {
    return process_ ? process_->pid() : -1;
}

bool RecorderProgram::start(std::chrono::seconds deadline) {
    std::vector<std::string> argv{program_,       "--data-folder",      dataFolder().string(),
                                  "--log-folder", logFolder().string(), "--token-object",
                                  tokenObject_};
    argv.insert(argv.end(), extraArgs_.begin(), extraArgs_.end());
    process_ = std::make_unique<PeerProcess>(argv);
    return readStart(deadline);
}

bool RecorderProgram::awaitStart(std::chrono::seconds deadline) {
    return process_ && readStart(deadline);
}

bool RecorderProgram::readStart(std::chrono::seconds deadline) {
    // The ports and token of the start under way; those of the last one stay until it is done.
    int http = 0, https = 0;
    std::string printed;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const std::string line = process_->readLine(left);
        if (line.empty()) continue;
        output += line + "\n";
        std::sscanf(line.c_str(), "web front end: http://127.0.0.1:%d/", &http);
        std::sscanf(line.c_str(), "web front end: https://127.0.0.1:%d/", &https);
        if (const size_t at = line.find("as password: "); at != std::string::npos)
            printed = line.substr(at + 13);
        if (line == "recording") {
            httpPort = http;
            httpsPort = https;
            token = printed;
            return http != 0 && !printed.empty();
        }
    }
    return false;
}

int RecorderProgram::stop(std::chrono::seconds deadline) {
    if (!process_) return -1;
    if (::kill(process_->pid(), SIGTERM) != 0) return -1;
    const int status = process_->waitExit(deadline);
    keepSecretsOfFile(configFile());
    process_.reset();
    return status;
}

ProgramReply RecorderProgram::curl(const std::string& args, const std::string& path,
                                   const std::string& scheme, const std::string& body) {
    return curlPort(scheme == "https" ? httpsPort : httpPort, args, path, scheme, body);
}

ProgramReply RecorderProgram::curlPort(int port, const std::string& args, const std::string& path,
                                       const std::string& scheme, const std::string& body) {
    std::string command = "curl -s -g -k --max-time 60 -w '\\n##STATUS %{http_code}' " + args;
    auto [user, password] = curlCredentials(args);
    if (password == "TOKEN") password = token;
    for (size_t at = command.find("TOKEN"); at != std::string::npos; at = command.find("TOKEN", at))
        command.replace(at, 5, token);
    if (!body.empty()) {
        const std::filesystem::path file = folder_ / "request-body";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << body;
        command += " --data-binary @" + quoted(file.string());
        keepSecretsOfRequest(body);
    }
    command += " " + quoted(scheme + "://127.0.0.1:" + std::to_string(port) + path);
    const std::string out = commandOutput(command);
    ProgramReply reply;
    const size_t at = out.rfind("\n##STATUS ");
    if (at == std::string::npos) return reply;
    reply.body = out.substr(0, at);
    reply.status = std::atoi(out.c_str() + at + 10);
    keepSecretsOfFile(configFile());
    const bool administrator = (!token.empty() && password == token) || administrators.count(user) > 0;
    keepReply(reply.body, administrator ? ReplyReader::Administrator : ReplyReader::Other);
    return reply;
}

}  // namespace QNTest
