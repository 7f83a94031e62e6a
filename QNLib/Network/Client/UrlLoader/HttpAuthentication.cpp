// Basic and Digest Authorization lines for client requests, and the Digest hashes of RFC 2617
// and RFC 7616.
#include "QNLib/Network/Client/UrlLoader/HttpAuthentication.h"

#include <exception>
#include <string_view>

#include <openssl/evp.h>

#include "QNLib/Container/QNString.h"
#include "QNLib/Network/Client/UrlLoader/Md5.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Network::Client {

namespace {

constexpr std::string_view kChallengeField = "WWW-Authenticate:";
constexpr std::string_view kDigestChallenge = "WWW-Authenticate: Digest";
constexpr std::string_view kBasicChallenge = "WWW-Authenticate: Basic";
// The parameters start after the scheme word and one blank.
constexpr std::string_view kDigestPrefix = "WWW-Authenticate: Digest ";

constexpr size_t kClientNonceLength = 20;
constexpr const char* kClientNonceAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
// Only qop "auth" is answered, so one nonce is never used twice by this client.
constexpr const char* kNonceCount = "00000001";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Stray double quotes around an unquoted name or value are dropped, as cameras that quote
// sloppily expect.
std::string_view stripQuotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

// A quoted-string of RFC 7230: the value between two double quotes, a backslash escaping the
// next character.
std::string quoted(const std::string& value) {
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('"');
    for (const char c : value) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The Digest algorithms of RFC 7616 this client answers, weakest first.
enum class DigestAlgorithm { Unknown, Md5, Md5Sess, Sha256, Sha256Sess };

struct DigestChallenge {
    std::string realm;
    std::string nonce;
    std::string qop;
    std::string opaque;
    bool hasOpaque = false;
    std::string algorithm;  // as the challenge names it; empty: MD5
};

DigestAlgorithm algorithmOf(const DigestChallenge& challenge) {
    const std::string& name = challenge.algorithm;
    if (name.empty() || equalsIgnoreCase(name, "MD5")) return DigestAlgorithm::Md5;
    if (equalsIgnoreCase(name, "MD5-sess")) return DigestAlgorithm::Md5Sess;
    if (equalsIgnoreCase(name, "SHA-256")) return DigestAlgorithm::Sha256;
    if (equalsIgnoreCase(name, "SHA-256-sess")) return DigestAlgorithm::Sha256Sess;
    return DigestAlgorithm::Unknown;
}

const char* algorithmName(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Md5:
            return "MD5";
        case DigestAlgorithm::Md5Sess:
            return "MD5-sess";
        case DigestAlgorithm::Sha256:
            return "SHA-256";
        case DigestAlgorithm::Sha256Sess:
            return "SHA-256-sess";
        case DigestAlgorithm::Unknown:
            break;
    }
    return "";
}

bool isSessionAlgorithm(DigestAlgorithm algorithm) {
    return algorithm == DigestAlgorithm::Md5Sess || algorithm == DigestAlgorithm::Sha256Sess;
}

// H of RFC 7616: the lower-case hexadecimal digest of the text.
std::string digestHex(DigestAlgorithm algorithm, const std::string& text) {
    if (algorithm == DigestAlgorithm::Md5 || algorithm == DigestAlgorithm::Md5Sess) return Util::md5Hex(text);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        logError(__FILE__, __LINE__, "SHA-256 digest refused", "Digest authentication");
        length = 0;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0F]);
    }
    return hex;
}

void setParameter(DigestChallenge& challenge, std::string_view name, std::string value) {
    // Names are matched with their exact letter case; a repeated parameter overwrites.
    if (name == "realm") {
        challenge.realm = std::move(value);
    } else if (name == "nonce") {
        challenge.nonce = std::move(value);
    } else if (name == "qop") {
        challenge.qop = std::move(value);
    } else if (name == "opaque") {
        challenge.opaque = std::move(value);
        challenge.hasOpaque = true;
    } else if (name == "algorithm") {
        challenge.algorithm = std::move(value);
    }
}

// Reads the comma-separated name=value list after the scheme. A quoted value is read whole, so
// commas inside it stay; an unterminated one runs to the end of the line. Pieces without "=", or
// with nothing after it, are skipped.
DigestChallenge parseDigestChallenge(std::string_view text) {
    DigestChallenge challenge;
    size_t pos = 0;
    const size_t n = text.size();
    while (pos < n) {
        while (pos < n && (text[pos] == ',' || isBlank(text[pos]))) ++pos;
        const size_t nameStart = pos;
        while (pos < n && text[pos] != '=' && text[pos] != ',') ++pos;
        if (pos >= n || text[pos] == ',') continue;  // a piece without "="
        const std::string_view name = stripQuotes(trim(text.substr(nameStart, pos - nameStart)));
        ++pos;
        while (pos < n && isBlank(text[pos])) ++pos;
        if (pos < n && text[pos] == '"') {
            std::string value;
            for (++pos; pos < n && text[pos] != '"'; ++pos) {
                if (text[pos] == '\\' && pos + 1 < n) ++pos;
                value.push_back(text[pos]);
            }
            // Anything between the closing quote and the next comma is not part of the value.
            while (pos < n && text[pos] != ',') ++pos;
            if (!name.empty()) setParameter(challenge, name, std::move(value));
        } else {
            const size_t valueStart = pos;
            while (pos < n && text[pos] != ',') ++pos;
            const std::string_view value = stripQuotes(trim(text.substr(valueStart, pos - valueStart)));
            if (!name.empty() && !value.empty()) setParameter(challenge, name, std::string(value));
        }
    }
    return challenge;
}

// qop is a list of the protections the server offers: "auth" wherever it stands; otherwise the
// first one, which is then named without a client nonce.
std::string chooseQop(const std::string& offered) {
    std::string first;
    for (const auto& piece : String::split(offered, ",")) {
        const std::string_view option = trim(piece);
        if (option == "auth") return "auth";
        if (first.empty()) first = std::string(option);
    }
    return first;
}

}  // namespace

bool isDigestChallenge(const std::string& text) {
    return startsWith(text, kDigestChallenge);
}

bool isBasicChallenge(const std::string& text) {
    return startsWith(text, kBasicChallenge);
}

std::string selectAuthChallenge(const std::vector<std::string>& headerLines) {
    const std::string* first = nullptr;
    const std::string* strongest = nullptr;
    DigestAlgorithm strongestAlgorithm = DigestAlgorithm::Unknown;
    for (const auto& line : headerLines) {
        if (!startsWith(line, kChallengeField)) continue;
        if (first == nullptr) first = &line;
        if (!isDigestChallenge(line)) continue;
        DigestAlgorithm algorithm =
            startsWith(line, kDigestPrefix)
                ? algorithmOf(parseDigestChallenge(std::string_view(line).substr(kDigestPrefix.size())))
                : DigestAlgorithm::Unknown;
        // A session variant is as strong as its plain one: the first offered of the two wins.
        if (algorithm == DigestAlgorithm::Md5Sess) algorithm = DigestAlgorithm::Md5;
        if (algorithm == DigestAlgorithm::Sha256Sess) algorithm = DigestAlgorithm::Sha256;
        if (strongest == nullptr || algorithm > strongestAlgorithm) {
            strongest = &line;
            strongestAlgorithm = algorithm;
        }
    }
    if (strongest) return *strongest;
    return first ? *first : std::string();
}

std::string makeAuthorizationHeader(const std::string& challenge, const Credentials& credentials,
                                    const std::string& method, const std::string& uri) {
    if (!credentials.isSet()) return {};
    if (isDigestChallenge(challenge)) {
        return makeDigestAuthorization(challenge, credentials, credentials.passw, method, uri);
    }
    return "Authorization: Basic " + String::base64Encode(credentials.user + ":" + credentials.passw) +
           "\r\n";
}

std::string makeDigestAuthorization(const std::string& challenge, const Credentials& credentials,
                                    const std::string& password, const std::string& method,
                                    const std::string& uri) {
    if (!startsWith(challenge, kDigestPrefix)) return {};
    const DigestChallenge params =
        parseDigestChallenge(std::string_view(challenge).substr(kDigestPrefix.size()));
    if (params.realm.empty() || params.nonce.empty()) return {};
    const DigestAlgorithm algorithm = algorithmOf(params);
    if (algorithm == DigestAlgorithm::Unknown) return {};  // an answer in MD5 would be refused

    const std::string qop = chooseQop(params.qop);
    std::string clientNonce;
    std::string nonceCount;
    // A session key takes the client nonce, with or without qop.
    if (qop == "auth" || isSessionAlgorithm(algorithm)) {
        try {
            clientNonce = String::randomString(kClientNonceLength, kClientNonceAlphabet);
        } catch (const std::exception& e) {
            logException(__FILE__, __LINE__, e, "Digest client nonce");
            return {};
        }
        if (qop == "auth") nonceCount = kNonceCount;
    }
    std::string ha1;
    std::string response;
    if (algorithm == DigestAlgorithm::Md5) {
        ha1 = calcDigestHA1("md5", credentials.user, params.realm, password, params.nonce, clientNonce);
        response = calcDigestResponse(ha1, params.nonce, nonceCount, clientNonce, qop, method, uri,
                                      std::string(32, '\0'));
    } else {
        // RFC 7616: H is the algorithm's hexadecimal digest, the session key hashes HA1 in that form.
        ha1 = digestHex(algorithm, credentials.user + ":" + params.realm + ":" + password);
        if (isSessionAlgorithm(algorithm))
            ha1 = digestHex(algorithm, ha1 + ":" + params.nonce + ":" + clientNonce);
        std::string a2 = method + ":" + uri;
        if (equalsIgnoreCase(qop, "auth-int")) a2 += ":" + std::string(32, '\0');
        std::string text = ha1 + ":" + params.nonce + ":";
        if (!qop.empty()) {
            if (!nonceCount.empty()) text += nonceCount + ":";
            if (!clientNonce.empty()) text += clientNonce + ":";
            text += qop + ":";
        }
        response = digestHex(algorithm, text + digestHex(algorithm, a2));
    }

    std::string line = "Authorization: Digest username=" + quoted(credentials.user) +
                       ", realm=" + quoted(params.realm) + ", nonce=" + quoted(params.nonce) +
                       ", uri=" + quoted(uri) + ", ";
    if (!nonceCount.empty()) line += "nc=" + nonceCount + ", ";
    if (!clientNonce.empty()) line += "cnonce=" + quoted(clientNonce) + ", ";
    if (!qop.empty()) line += "qop=" + quoted(qop) + ", ";
    // RFC 2617 has the client return opaque unchanged; servers that check it refuse the answer
    // without it.
    if (params.hasOpaque) line += "opaque=" + quoted(params.opaque) + ", ";
    // The algorithm used, named as RFC 7616 spells it, whenever the challenge named one.
    if (!params.algorithm.empty()) line += std::string("algorithm=") + algorithmName(algorithm) + ", ";
    line += "response=" + quoted(response) + "\r\n";
    return line;
}

std::string calcDigestHA1(const std::string& algorithm, const std::string& userName, const std::string& realm,
                          const std::string& password, const std::string& nonce,
                          const std::string& clientNonce) {
    const std::string credentials = userName + ":" + realm + ":" + password;
    if (!equalsIgnoreCase(algorithm, "md5-sess")) return Util::md5Hex(credentials);
    // The session key hashes the 16 digest bytes themselves, as RFC 2617's reference code does.
    const auto digest = Util::md5Digest(credentials);
    std::string session(digest.begin(), digest.end());
    session += ":" + nonce;
    if (!clientNonce.empty()) session += ":" + clientNonce;
    return Util::md5Hex(session);
}

std::string calcDigestResponse(const std::string& ha1, const std::string& nonce,
                               const std::string& nonceCount, const std::string& clientNonce,
                               const std::string& qop, const std::string& method, const std::string& uri,
                               const std::string& entityHash) {
    std::string a2 = method + ":" + uri;
    if (equalsIgnoreCase(qop, "auth-int")) a2 += ":" + entityHash;
    std::string text = ha1 + ":" + nonce + ":";
    if (!qop.empty()) {
        if (!nonceCount.empty()) text += nonceCount + ":";
        if (!clientNonce.empty()) text += clientNonce + ":";
        text += qop + ":";
    }
    text += Util::md5Hex(a2);
    return Util::md5Hex(text);
}

}  // namespace QNLib::Network::Client
