// Basic and Digest Authorization lines, the challenge tests and choice, the Digest hashes against
// RFC 2617's worked example and Python's hashlib, and the MD5 helpers.
#include "QNLib/Network/Client/UrlLoader/HttpAuthentication.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "QNLib/Container/QNString.h"
#include "QNLib/Network/Client/UrlLoader/Md5.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib::Network::Client;
using QNLib::Credentials;

// One Digest computation for the Python reference: algorithm, user, realm, password, nonce,
// cnonce, nc, qop, method, uri.
using DigestInput = std::vector<std::string>;
struct DigestAnswer {
    std::string ha1;
    std::string response;
};

std::vector<DigestAnswer> askPython(const std::vector<DigestInput>& inputs) {
    QNTest::TempDir dir;
    const auto in = dir.path() / "in.txt";
    const auto out = dir.path() / "out.txt";
    {
        std::ofstream file(in, std::ios::binary);
        for (const auto& fields : inputs) {
            for (size_t i = 0; i < fields.size(); ++i) file << (i ? "\t" : "") << fields[i];
            file << "\n";
        }
    }
    const auto script = QNTest::sourceDir() / "tests/http/digest_reference.py";
    // timeout(1) is the deadline of the wait.
    const std::string command = "timeout 60 /usr/bin/python3 '" + script.string() + "' < '" + in.string() +
                                "' > '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<DigestAnswer> answers;
    std::istringstream lines(QNTest::readText(out));
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        answers.push_back({line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1)});
    }
    EXPECT_EQ(answers.size(), inputs.size());
    answers.resize(inputs.size());
    return answers;
}

// The parameters of an Authorization: Digest line, quoted values unescaped.
std::map<std::string, std::string> digestParams(const std::string& line) {
    std::map<std::string, std::string> params;
    const std::regex param(R"re(([a-z]+)=(?:"((?:[^"\\]|\\.)*)"|([^,\r]*)))re");
    for (std::sregex_iterator it(line.begin(), line.end(), param), end; it != end; ++it) {
        std::string value = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
        value = std::regex_replace(value, std::regex(R"(\\(.))"), "$1");
        params[(*it)[1]] = value;
    }
    return params;
}

TEST(DigestHashes, RfcWorkedExample) {
    const std::string ha1 = calcDigestHA1("md5", "Mufasa", "testrealm@host.com", "Circle Of Life",
                                          "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b");
    EXPECT_EQ(ha1, "939e7578ed9e3c518a452acee763bce9");
    EXPECT_EQ(calcDigestResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth",
                                 "GET", "/dir/index.html", std::string(32, '\0')),
              "6629fae49393a05397450978507c4ef1");
}

TEST(DigestHashes, AgreeWithPython) {
    const std::vector<DigestInput> inputs = {
        {"MD5-sess", "Mufasa", "testrealm@host.com", "Circle Of Life", "dcd98b", "0a4f113b", "00000001",
         "auth", "GET", "/dir/index.html"},
        {"md5-sess", "u", "r", "p", "n", "", "", "", "GET", "/"},
        {"md5", "u", "r", "p", "n", "c", "00000002", "Auth-Int", "POST", "/cgi?x=1"},
        {"md5", "u", "r", "p", "n", "", "", "", "DESCRIBE", "rtsp://cam/s"},
        {"md5", "", "", "", "", "", "", "auth", "", ""},
    };
    const auto answers = askPython(inputs);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto& f = inputs[i];
        const std::string ha1 = calcDigestHA1(f[0], f[1], f[2], f[3], f[4], f[5]);
        EXPECT_EQ(ha1, answers[i].ha1) << i;
        EXPECT_EQ(calcDigestResponse(ha1, f[4], f[6], f[5], f[7], f[8], f[9], std::string(32, '\0')),
                  answers[i].response)
            << i;
    }
}

TEST(AuthorizationHeader, ChoosesSchemeFromChallengeAndCredentials) {
    struct Case {
        const char* challenge;
        Credentials credentials;
        const char* expected;  // a regular expression
    } cases[] = {
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"", {"", ""}, ""},
        {"", {"", ""}, ""},
        {"", {"user", ""}, "Authorization: Basic dXNlcjo=\r\n"},
        {"", {"", "pw"}, "Authorization: Basic OnB3\r\n"},
        {"WWW-Authenticate: Basic realm=\"cam\"",
         {"Aladdin", "open sesame"},
         "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
        // The tests are on the exact letter case: anything else is answered with Basic.
        {"www-authenticate: digest realm=\"r\", nonce=\"n\"", {"u", "p"}, "Authorization: Basic dTpw\r\n"},
        {"WWW-Authenticate: Negotiate", {"u", "p"}, "Authorization: Basic dTpw\r\n"},
        {"WWW-Authenticate: Digest", {"u", "p"}, ""},
        {"WWW-Authenticate: Digest realm=\"r\"", {"u", "p"}, ""},
        {"WWW-Authenticate: Digest nonce=\"n\"", {"u", "p"}, ""},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"",
         {"u", "p"},
         "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/x\", "
         "response=\"[0-9a-f]{32}\"\r\n"},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"",
         {"u", "p"},
         "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/x\", nc=00000001, "
         "cnonce=\"[a-zA-Z0-9]{20}\", qop=\"auth\", response=\"[0-9a-f]{32}\"\r\n"},
    };
    for (const auto& c : cases) {
        const std::string line = makeAuthorizationHeader(c.challenge, c.credentials, "GET", "/x");
        EXPECT_TRUE(std::regex_match(line, std::regex(c.expected))) << c.challenge << " -> " << line;
    }
}

TEST(DigestAuthorization, TwoAnswersDifferOnlyInClientNonceAndResponse) {
    const std::string challenge = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"";
    auto a = digestParams(makeDigestAuthorization(challenge, {"u", "p"}, "p", "GET", "/x"));
    auto b = digestParams(makeDigestAuthorization(challenge, {"u", "p"}, "p", "GET", "/x"));
    EXPECT_NE(a["cnonce"], b["cnonce"]);
    EXPECT_NE(a["response"], b["response"]);
    a.erase("cnonce"), a.erase("response"), b.erase("cnonce"), b.erase("response");
    EXPECT_EQ(a, b);
}

// Challenges as cameras send them, well and badly formed; every answer's response is checked
// against Python with the realm, nonce and qop the case expects.
struct ChallengeCase {
    const char* name;
    std::string parameters;  // after "WWW-Authenticate: Digest "
    std::string realm, nonce, qop;
    std::string opaque = "-";  // "-": no opaque in the answer
};

class DigestChallenges : public testing::TestWithParam<ChallengeCase> {};

TEST_P(DigestChallenges, AnswerCarriesTheChallengeValues) {
    const ChallengeCase& c = GetParam();
    const std::string line = makeDigestAuthorization("WWW-Authenticate: Digest " + c.parameters,
                                                     {"admin", "pw"}, "pw", "GET", "/a?b=1");
    ASSERT_EQ(line.substr(0, 31), "Authorization: Digest username=") << line;
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    auto p = digestParams(line);
    EXPECT_EQ(p["realm"], c.realm);
    EXPECT_EQ(p["nonce"], c.nonce);
    EXPECT_EQ(p.count("qop") ? p["qop"] : "", c.qop);
    EXPECT_EQ(p.count("opaque") ? p["opaque"] : "-", c.opaque);
    // An algorithm is named in the answer when the challenge named one.
    const bool named = c.parameters.find("algorithm=") != std::string::npos;
    EXPECT_EQ(p.count("algorithm") ? p["algorithm"] : "-", named ? "MD5" : "-");
    EXPECT_EQ(p.count("nc") != 0, c.qop == "auth");
    const auto answer =
        askPython({{"md5", "admin", c.realm, "pw", c.nonce, p["cnonce"], p["nc"], c.qop, "GET", "/a?b=1"}});
    EXPECT_EQ(p["response"], answer[0].response) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Challenges, DigestChallenges,
    testing::Values(
        ChallengeCase{"QuotedComma", R"(realm="Cam, Inc", nonce="abc", qop="auth")", "Cam, Inc", "abc",
                      "auth"},
        ChallengeCase{"QopListAuthSecond", R"(realm="r", qop="auth-int,auth", nonce="n")", "r", "n", "auth"},
        ChallengeCase{"QopListAuthFirst", R"(realm="r", nonce="n", qop="auth, auth-int")", "r", "n", "auth"},
        ChallengeCase{"QopWithoutAuth", R"(realm="r", nonce="n", qop="auth-int")", "r", "n", "auth-int"},
        ChallengeCase{"UnquotedValues", "realm=r , nonce=n,qop=auth", "r", "n", "auth"},
        ChallengeCase{"OpaqueEchoed", R"(realm="r", nonce="n", opaque="5ccc069c403ebaf9f0171e9517f40e41")",
                      "r", "n", "", "5ccc069c403ebaf9f0171e9517f40e41"},
        ChallengeCase{"EmptyOpaqueEchoed", R"(realm="r", nonce="n", opaque="")", "r", "n", "", ""},
        ChallengeCase{"OtherParametersIgnored",
                      R"(realm="r", domain="/ /x", nonce="n", algorithm=MD5, stale=FALSE, Realm="other")",
                      "r", "n", ""},
        ChallengeCase{"EscapedQuoteInRealm", R"(realm="a \"b\" c", nonce="n")", R"(a "b" c)", "n", ""},
        ChallengeCase{"RepeatedParameterLaterWins", R"(realm="a", nonce="n1", realm="b", nonce="n2")", "b",
                      "n2", ""},
        ChallengeCase{"PiecesWithoutEquals", R"(junk, realm="r", , nonce="n", flag)", "r", "n", ""},
        ChallengeCase{"UnterminatedQuoteRunsToTheEnd", R"(realm="r", nonce="n, qop="auth)", "r", R"(n, qop=)",
                      ""},
        ChallengeCase{"LongValues",
                      "realm=\"" + std::string(10240, 'r') + "\", nonce=\"" + std::string(10240, 'n') + "\"",
                      std::string(10240, 'r'), std::string(10240, 'n'), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DigestAuthorization, UnusableChallengesGiveNoLine) {
    for (const char* challenge : {
             "WWW-Authenticate: Digest",
             "WWW-Authenticate: Digestrealm=\"r\", nonce=\"n\"",
             "WWW-Authenticate: Digest realm=\"r, nonce=\"n\"",  // the realm swallows the rest
             "WWW-Authenticate: Digest realm=, nonce=\"n\"",
             "WWW-Authenticate: Digest realm=\"\", nonce=\"n\"",
             "WWW-Authenticate: Basic realm=\"r\", nonce=\"n\"",
             "WWW-Authenticate: Digest =\"r\", =\"n\"",
             // An algorithm it cannot compute: an MD5 answer would only be refused.
             "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256",
         }) {
        EXPECT_EQ(makeDigestAuthorization(challenge, {"u", "p"}, "p", "GET", "/"), "") << challenge;
    }
}

TEST(DigestAuthorization, QuotesValuesItWrites) {
    const std::string line = makeDigestAuthorization("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"",
                                                     {"a\"b\\c", "p"}, "p", "GET", "/");
    EXPECT_NE(line.find(R"(username="a\"b\\c")"), std::string::npos) << line;
}

TEST(Challenges, TestsAndChoice) {
    EXPECT_TRUE(isDigestChallenge("WWW-Authenticate: Digest"));
    EXPECT_FALSE(isDigestChallenge("WWW-Authenticate: digest realm=x"));
    EXPECT_TRUE(isBasicChallenge("WWW-Authenticate: Basic realm=x"));
    EXPECT_FALSE(isBasicChallenge("WWW-Authenticate:Basic"));

    struct Case {
        std::vector<std::string> lines;
        std::string chosen;
    } cases[] = {
        {{}, ""},
        {{"Content-Length: 0", "Server: cam"}, ""},
        {{"WWW-Authenticate: Basic realm=\"a\"", "WWW-Authenticate: Digest realm=\"b\", nonce=\"n\""},
         "WWW-Authenticate: Digest realm=\"b\", nonce=\"n\""},
        {{"WWW-Authenticate: Digest realm=\"1\"", "WWW-Authenticate: Digest realm=\"2\""},
         "WWW-Authenticate: Digest realm=\"1\""},
        {{"www-authenticate: Digest realm=\"b\"", "WWW-Authenticate: Basic realm=\"a\""},
         "WWW-Authenticate: Basic realm=\"a\""},
        {{"WWW-Authenticate: Negotiate", "WWW-Authenticate: Basic realm=\"a\""},
         "WWW-Authenticate: Negotiate"},
        // The strongest algorithm offered, whatever the order; the first among equals.
        {{"WWW-Authenticate: Digest realm=\"r\", algorithm=MD5",
          "WWW-Authenticate: Digest realm=\"r\", algorithm=SHA-256"},
         "WWW-Authenticate: Digest realm=\"r\", algorithm=SHA-256"},
        {{"WWW-Authenticate: Digest realm=\"r\", algorithm=sha-256-sess",
          "WWW-Authenticate: Digest realm=\"r\""},
         "WWW-Authenticate: Digest realm=\"r\", algorithm=sha-256-sess"},
        {{"WWW-Authenticate: Digest realm=\"r\", algorithm=SHA-512-256",
          "WWW-Authenticate: Digest realm=\"r\", algorithm=MD5-sess",
          "WWW-Authenticate: Digest realm=\"r\", algorithm=MD5"},
         "WWW-Authenticate: Digest realm=\"r\", algorithm=MD5-sess"},
    };
    for (const auto& c : cases) EXPECT_EQ(selectAuthChallenge(c.lines), c.chosen) << c.chosen;
}

TEST(Md5, DigestsAndTheirForms) {
    using namespace QNLib::Util;
    EXPECT_EQ(md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    const std::vector<uint8_t> bytes = {'a', 'b', 'c'};
    const auto digest = md5DigestOfBytes(bytes);
    ASSERT_EQ(digest.size(), 16u);
    EXPECT_EQ(QNLib::String::toHex(digest.data(), 16), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(md5Digest(bytes), digest);
    EXPECT_EQ(md5Digest(std::string("abc")), digest);
    EXPECT_EQ(md5Digest(nullptr, 0), md5Digest(std::string()));
}

}  // namespace
