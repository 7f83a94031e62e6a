#include "tests/api/ReplyLedger.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/Container/QNContainer.h"

namespace QNTest {

namespace {

using namespace QNLib;

// Shorter camera passwords are left out: they turn up in ordinary texts.
constexpr size_t kShortestPassword = 4;
constexpr std::string_view kHashPrefix = "$pbkdf2-sha256$";

struct Ledger {
    std::mutex mutex;
    std::vector<std::pair<std::string, ReplyReader>> replies;
    std::set<std::string> hashes;
    std::set<std::string> cameraPasswords;
};

Ledger& ledger() {
    static Ledger* instance = new Ledger;  // used by the environment's tear-down at exit
    return *instance;
}

// The password of a URL's user-info ("scheme://user:password@host/..."); "" when it has none.
std::string urlPassword(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    const size_t start = scheme + 3;
    const std::string authority = url.substr(start, url.find('/', start) - start);
    const size_t at = authority.rfind('@');
    if (at == std::string::npos) return {};
    const size_t colon = authority.find(':');
    if (colon == std::string::npos || colon > at) return {};
    return authority.substr(colon + 1, at - colon - 1);
}

void addCameraPassword(Ledger& l, const std::string& password) {
    if (password.size() >= kShortestPassword) l.cameraPasswords.insert(password);
}

// A stored hash text and its last field (the digest alone).
void addHash(Ledger& l, const std::string& hash) {
    if (hash.empty()) return;
    l.hashes.insert(hash);
    const size_t last = hash.rfind('$');
    if (last != std::string::npos && hash.size() - last > 16) l.hashes.insert(hash.substr(last + 1));
}

// The JSON string form of a text (quote, backslash and control bytes escaped), as a reply would
// carry it.
std::string jsonEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

// The secret as it stands, JSON-escaped, and with "/" written "\/" as well (the property-tree
// writer's form).
bool holds(const std::string& body, const std::string& secret) {
    const std::string escaped = jsonEscaped(secret);
    std::string slashes;
    for (const char c : escaped) slashes += c == '/' ? std::string("\\/") : std::string(1, c);
    for (const std::string* form : std::initializer_list<const std::string*>{&secret, &escaped, &slashes})
        if (body.find(*form) != std::string::npos) return true;
    return false;
}

// The body with the text of every StreamUri value cut out.
std::string withoutStreamUris(const std::string& body) {
    static const std::regex value(R"re("StreamUri"\s*:\s*"((?:[^"\\]|\\.)*)")re");
    return std::regex_replace(body, value, "\"StreamUri\": \"\"");
}

std::string excerpt(const std::string& body, size_t at) {
    if (at > body.size()) at = 0;  // found in an escaped form only
    const size_t from = at > 60 ? at - 60 : 0;
    return body.substr(from, 160);
}

// Checks every kept reply once the program's last test is done.
class LedgerCheck : public testing::Environment {
public:
    void TearDown() override {
        Ledger& l = ledger();
        const std::lock_guard lock(l.mutex);
        static const std::regex passwordKey(R"("Password"\s*:)");
        for (size_t i = 0; i < l.replies.size(); ++i) {
            const auto& [body, reader] = l.replies[i];
            std::smatch key;
            if (std::regex_search(body, key, passwordKey))
                ADD_FAILURE() << "reply " << i << " holds a \"Password\" key: "
                              << excerpt(body, static_cast<size_t>(key.position(0)));
            for (const std::string& hash : l.hashes)
                if (holds(body, hash))
                    ADD_FAILURE() << "reply " << i << " holds the stored hash text " << hash << ": "
                                  << excerpt(body, body.find(hash.substr(0, 8)));
            const std::string searched =
                reader == ReplyReader::Administrator ? withoutStreamUris(body) : body;
            for (const std::string& password : l.cameraPasswords)
                if (holds(searched, password))
                    ADD_FAILURE() << "reply " << i << " holds the camera password " << password << ": "
                                  << excerpt(searched, searched.find(password));
        }
    }
};

[[maybe_unused]] testing::Environment* const registered = testing::AddGlobalTestEnvironment(new LedgerCheck);

void keepRequestTree(Ledger& l, const boost::property_tree::ptree& tree) {
    for (const auto& [key, child] : tree) {
        if (key == "Password") addCameraPassword(l, child.data());
        if (key == "StreamUri") addCameraPassword(l, urlPassword(child.data()));
        keepRequestTree(l, child);
    }
}

}  // namespace

void keepReply(const std::string& body, ReplyReader reader) {
    Ledger& l = ledger();
    const std::lock_guard lock(l.mutex);
    l.replies.emplace_back(body, reader);
}

void keepSecrets(const Container* configuration) {
    if (!configuration) return;
    Ledger& l = ledger();
    const std::lock_guard lock(l.mutex);
    if (const Container* users = configuration->getNamedChild(ctUsers)) {
        for (int i = 0; i < users->getChildrenCount(); ++i)
            addHash(l, users->getChildAt(i)->getParam(Password, false));
    }
    if (const Container* cameras = configuration->getNamedChild(ctCameras)) {
        for (int i = 0; i < cameras->getChildrenCount(); ++i) {
            const Container* camera = cameras->getChildAt(i);
            addCameraPassword(l, camera->getParam(Password, false));
            addCameraPassword(l, urlPassword(camera->getParam(StreamUri, false)));
        }
    }
}

void keepSecretsOfFile(const std::filesystem::path& configFile) {
    std::ifstream in(configFile, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Ledger& l = ledger();
    const std::lock_guard lock(l.mutex);
    static constexpr std::string_view kHashBytes =
        "$ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-";
    for (size_t at = bytes.find(kHashPrefix); at != std::string::npos; at = bytes.find(kHashPrefix, at + 1)) {
        const size_t end = bytes.find_first_not_of(kHashBytes, at);
        addHash(l, bytes.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
}

void keepSecretsOfRequest(const std::string& body) {
    boost::property_tree::ptree tree;
    try {
        std::istringstream in(body);
        boost::property_tree::read_json(in, tree);
    } catch (const std::exception&) {
        return;  // not JSON: sets nothing
    }
    Ledger& l = ledger();
    const std::lock_guard lock(l.mutex);
    keepRequestTree(l, tree);
}

std::pair<std::string, std::string> curlCredentials(const std::string& commandLine) {
    static const std::regex option(R"re((?:^|\s)(?:-u|--user)\s+(?:'([^']*)'|"([^"]*)"|(\S+)))re");
    std::smatch match;
    if (!std::regex_search(commandLine, match, option)) return {};
    const std::string value = match[1].matched   ? match[1].str()
                              : match[2].matched ? match[2].str()
                                                 : match[3].str();
    const size_t colon = value.find(':');
    if (colon == std::string::npos) return {value, ""};
    return {value.substr(0, colon), value.substr(colon + 1)};
}

ReplyReader readerOf(const Container* configuration, const std::string& user, const std::string& password,
                     const std::string& token) {
    if (!token.empty() && password == token) return ReplyReader::Administrator;
    const Container* users = configuration ? configuration->getNamedChild(ctUsers) : nullptr;
    for (int i = 0; users && !user.empty() && i < users->getChildrenCount(); ++i) {
        const Container* entry = users->getChildAt(i);
        if (entry->getParam(Name, false) == user)
            return entry->getParamInt(Role, false) == 0 ? ReplyReader::Administrator : ReplyReader::Other;
    }
    return ReplyReader::Other;
}

}  // namespace QNTest
