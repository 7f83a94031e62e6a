// Secret redaction: each form raw, percent-encoded and escaped, and texts that must not change.
#include <gtest/gtest.h>

#include <random>

#include "QNLib/Util/Redact.h"

namespace {

struct RedactCase {
    const char* input;
    const char* expected;
};

class RedactTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactTest, Redacts) {
    EXPECT_EQ(QNLib::redactSecrets(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    AuthorizationHeaders, RedactTest,
    ::testing::Values(
        RedactCase{"GET / HTTP/1.1\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\nHost: cam\r\n\r\n",
                   "GET / HTTP/1.1\r\nAuthorization: Basic ***\r\nHost: cam\r\n\r\n"},
        RedactCase{"proxy-authorization:basic YWRtaW46c2VjcmV0=", "proxy-authorization:basic ***"},
        RedactCase{"Authorization: Bearer eyJhbGciOi.eyJzdWIi.c2ln", "Authorization: Bearer ***"},
        RedactCase{"Authorization: c2VjcmV0", "Authorization: ***"},
        RedactCase{"Authorization: Digest username=\"admin\", realm=\"cam\", nonce=\"4f2a\", uri=\"/snap\", "
                   "response=\"6629fae49393a05397450978507c4ef1\", qop=auth, nc=00000001\r\nHost: cam",
                   "Authorization: Digest username=\"admin\", realm=\"cam\", nonce=\"4f2a\", uri=\"/snap\", "
                   "response=\"***\", qop=auth, nc=00000001\r\nHost: cam"},
        RedactCase{"Authorization%3A%20Basic%20YWRtaW46c2VjcmV0%0D%0A",
                   "Authorization%3A%20Basic%20***%0D%0A"},
        RedactCase{"X-Authorization: Bearer abc.def", "X-Authorization: Bearer ***"},
        RedactCase{"/api?authorization=Basic%20YWRtaW46c2VjcmV0%3D&x=1",
                   "/api?authorization=Basic%20***&x=1"},
        RedactCase{"{\"Authorization\": \"Basic YWRtaW46c2VjcmV0\"}", "{\"Authorization\": \"***\"}"}));

INSTANTIATE_TEST_SUITE_P(
    QueryAndFormValues, RedactTest,
    ::testing::Values(RedactCase{"/cgi-bin/snap.cgi?user=admin&pwd=s3cret&res=1",
                                 "/cgi-bin/snap.cgi?user=admin&pwd=***&res=1"},
                      RedactCase{"PassWord=abc def", "PassWord=*** def"},
                      RedactCase{"passwd=a;b&pass=c&pswd=d&psw=e", "passwd=***&pass=***&pswd=***&psw=***"},
                      RedactCase{"loginPassword=x&admin_pwd=y&password2=z",
                                 "loginPassword=***&admin_pwd=***&password2=***"},
                      RedactCase{"cfg pwd='two words' done", "cfg pwd='***' done"},
                      RedactCase{"access_token=abc&token=def&apikey=ghi",
                                 "access_token=***&token=***&apikey=***"},
                      RedactCase{"url \"http://cam/a?pwd=x\"", "url \"http://cam/a?pwd=***\""},
                      RedactCase{"user%3Dadmin%26pwd%3Dsecret%26x%3D1", "user%3Dadmin%26pwd%3D***%26x%3D1"},
                      RedactCase{"pwd%253Dsecret%2526y%253D2", "pwd%253D***%2526y%253D2"},
                      RedactCase{"PWD%3dsecret%20tail", "PWD%3d***%20tail"}));

INSTANTIATE_TEST_SUITE_P(
    UrlUserInfo, RedactTest,
    ::testing::Values(
        RedactCase{"http://admin:s3cret@10.0.0.5:8080/snap.jpg", "http://admin:***@10.0.0.5:8080/snap.jpg"},
        RedactCase{"rtsp://admin:p@ss:w@cam/live", "rtsp://admin:***@cam/live"},
        RedactCase{"rtsp://:secret@cam", "rtsp://:***@cam"},
        RedactCase{"open rtsp://u:v@a and http://w:x@b", "open rtsp://u:***@a and http://w:***@b"},
        RedactCase{"next=rtsp%3A%2F%2Fuser%3Apass%40cam%2Flive", "next=rtsp%3A%2F%2Fuser%3A***%40cam%2Flive"},
        RedactCase{"rtsp%253A%252F%252Fuser%253Apass%2540cam", "rtsp%253A%252F%252Fuser%253A***%2540cam"}));

INSTANTIATE_TEST_SUITE_P(
    JsonMembers, RedactTest,
    ::testing::Values(
        RedactCase{"{\"UserName\": \"admin\", \"Password\": \"se\\\"cr\\\\et\", \"Port\": 80}",
                   "{\"UserName\": \"admin\", \"Password\": \"***\", \"Port\": 80}"},
        RedactCase{"{\"pwd\":1234,\"a\":1}", "{\"pwd\":***,\"a\":1}"},
        RedactCase{"{\"password\" :\n \"x\\\\\"}", "{\"password\" :\n \"***\"}"},
        RedactCase{"{\"SMTPPassword\":\"x\"}", "{\"SMTPPassword\":\"***\"}"},
        RedactCase{"{\"password\":\"open", "{\"password\":\"***"},
        // JSON quoted inside a JSON string: quotes escaped once, an escaped quote in the value thrice.
        RedactCase{"{\"body\":\"{\\\"Password\\\":\\\"a\\\\\\\"b\\\",\\\"UserName\\\":\\\"admin\\\"}\"}",
                   "{\"body\":\"{\\\"Password\\\":\\\"***\\\",\\\"UserName\\\":\\\"admin\\\"}\"}"},
        RedactCase{"%7B%22Password%22%3A%22abc%22%7D", "%7B%22Password%22%3A%22***%22%7D"}));

INSTANTIATE_TEST_SUITE_P(
    XmlElements, RedactTest,
    ::testing::Values(RedactCase{"<wsse:Password Type=\"#PasswordDigest\">c2VjcmV0</wsse:Password>",
                                 "<wsse:Password Type=\"#PasswordDigest\">***</wsse:Password>"},
                      RedactCase{"<password>x</password><user>bob</user>",
                                 "<password>***</password><user>bob</user>"},
                      RedactCase{"<Password/><b>x</b>", "<Password/><b>x</b>"}));

// Texts without a secret come back unchanged: user names, ports, look-alike names.
INSTANTIATE_TEST_SUITE_P(
    Unchanged, RedactTest,
    ::testing::Values(
        RedactCase{"", ""}, RedactCase{"http://cam:8080/snap?t=12:30", "http://cam:8080/snap?t=12:30"},
        RedactCase{"user=admin&username=bob&UserName=carol", "user=admin&username=bob&UserName=carol"},
        RedactCase{"passive=1&compass=n&bypass=2&passport=3", "passive=1&compass=n&bypass=2&passport=3"},
        RedactCase{"rtsp://admin@cam/live", "rtsp://admin@cam/live"},
        RedactCase{"http://cam:80/path@x", "http://cam:80/path@x"},
        RedactCase{"http://cam/a?to=b@c:d", "http://cam/a?to=b@c:d"},
        RedactCase{"Authorization: Basic\r\nHost: cam", "Authorization: Basic\r\nHost: cam"},
        RedactCase{"WWW-Authenticate: Digest realm=\"cam\", nonce=\"4f2a\", response=\"x\"",
                   "WWW-Authenticate: Digest realm=\"cam\", nonce=\"4f2a\", response=\"x\""},
        RedactCase{"{\"UserName\": \"admin\", \"Passwords\": 2}",
                   "{\"UserName\": \"admin\", \"Passwords\": 2}"},
        RedactCase{"pwd=&user=a", "pwd=&user=a"}, RedactCase{"100% done %3 %zz %", "100% done %3 %zz %"},
        RedactCase{"slow(4) + Recorder::save", "slow(4) + Recorder::save"}));

// Any bytes, dense in the characters that start a form: no crash or read past the end (the
// sanitizers watch), and a blank never stands for nothing.
TEST(RedactAnyBytes, NeverFailsAndOnlyBlanks) {
    std::mt19937 random(7);
    for (int round = 0; round < 5000; ++round) {
        std::string text(random() % 64, '\0');
        for (char& c : text) c = "=%:/@\"\\<>&p wdPas3Dx"[random() % 21];
        const std::string out = QNLib::redactSecrets(text);
        // Each "***" stands for at least one byte, so the text never grows by more than two per blank.
        size_t blanks = 0;
        for (size_t p = out.find("***"); p != std::string::npos; p = out.find("***", p + 3)) ++blanks;
        EXPECT_LE(out.size(), text.size() + 2 * blanks) << text;
    }
    std::string binary(256, '\0');
    for (int i = 0; i < 256; ++i) binary[i] = static_cast<char>(i);
    EXPECT_EQ(QNLib::redactSecrets(binary), binary);
}

}  // namespace
