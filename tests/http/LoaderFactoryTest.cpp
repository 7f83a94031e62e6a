// The loader factories: the loader class by scheme, a template expanded into a request (URL
// encoding, credentials through the parent chain), fresh expansion per loader, and the URL form
// that log lines carry.
#include <gtest/gtest.h>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QNLib/Network/Client/UrlLoader/HttpsUrlLoader.h"
#include "QNLib/Network/Client/UrlLoader/LoaderUrl.h"
#include "QNLib/Network/Client/UrlLoader/UrlLoader.h"
#include "QNLib/Network/Client/UrlLoader/VerifiedHosts.h"
#include "tests/http/LoaderTestSupport.h"

namespace {

using namespace QNLib;
using namespace QNLib::Network::Client;

class LoaderFactoryTest : public QNTest::LoaderFixture {};

// The scheme is matched without regard to case, and whatever isn't https, even rtsp or no scheme,
// gets the plain UrlLoader.
TEST_F(LoaderFactoryTest, SchemePicksTheLoaderClass) {
    struct Case {
        std::string scheme;
        bool https;
    };
    // No server is needed: the test looks at the class and the URL of the loader, not at an
    // exchange.
    const std::string rest = "127.0.0.1:" + std::to_string(QNTest::closedPort()) + "/x";
    for (const Case& c : {Case{"https://", true}, Case{"HTTPS://", true}, Case{"hTtPs://", true},
                          Case{"http://", false}, Case{"rtsp://", false}, Case{"", false}}) {
        HttpServer::Request request;
        request.method = "GET";
        request.uri = c.scheme + rest;
        const auto loader = AsioUrlLoaderFactory::instance().createLoader(delegate_, request, 0, nullptr);
        // The two casts together also require that HttpsUrlLoader doesn't derive from UrlLoader;
        // otherwise the second would succeed for https as well.
        EXPECT_EQ(std::dynamic_pointer_cast<HttpsUrlLoader>(loader) != nullptr, c.https) << request.uri;
        EXPECT_EQ(std::dynamic_pointer_cast<UrlLoader>(loader) != nullptr, !c.https) << request.uri;
        EXPECT_EQ(loader->getUrl(), request.uri);
        // Cancelled before the next round hands the same delegate to another loader.
        loader->cancel();
    }
}

// One expansion: the template URL, the credentials put in the container and the URI that must come
// out. The name becomes part of the test's name, so it may hold letters, digits and underscores
// but no blanks.
struct UrlCase {
    const char* name;
    std::string url;
    std::string user;
    std::string password;
    std::string expected;
};

class TemplateUrls : public testing::TestWithParam<UrlCase> {};

// The container supplies {3} as the address, {9} as the port, {11} as the user and {12} as the
// password. Template text and inserted values follow different encoding rules: an escape already
// written in the template is kept, while a value is encoded character by character.
TEST_P(TemplateUrls, AreEncodedOnceWithCredentialsAsData) {
    auto camera = Container::create();
    camera->setParam(Address, "cam");
    camera->setParam(Port, "8080");
    camera->setParam(UserName, GetParam().user);
    camera->setParam(Password, GetParam().password);
    HttpApiRequest templ;
    templ.url = GetParam().url;
    EXPECT_EQ(expandRequestTemplate(templ, camera.get()).uri, GetParam().expected);
}

// In template text "?", "&" and "=" keep their meaning, and a "%" survives only before two hex
// digits: "%41" stays, "%4" becomes "%254". In a value they are plain data, so the password
// "a&b=c" becomes "a%26b%3Dc" and can't start a new parameter. Inserted values aren't scanned
// again: the password "{3}%41" ends as "%7B3%7D%2541", not as the address.
INSTANTIATE_TEST_SUITE_P(
    Expansion, TemplateUrls,
    testing::Values(UrlCase{"BlankAndAtSignInPath", "http://{3}:{9}/a b/c@d", "", "",
                            "http://cam:8080/a%20b/c%40d"},
                    UrlCase{"NumberAndPlusSigns", "http://{3}/x#y+z", "", "", "http://cam/x%23y%2Bz"},
                    UrlCase{"EscapeKept", "http://{3}/a%41b%2f?q=%20", "", "", "http://cam/a%41b%2f?q=%20"},
                    UrlCase{"LonePercentEncoded", "http://{3}/100%?x=%4", "", "", "http://cam/100%25?x=%254"},
                    UrlCase{"PasswordStaysOneQueryValue", "http://{3}/cgi?user={11}&pwd={12}", "ad min",
                            "a&b=c", "http://cam/cgi?user=ad%20min&pwd=a%26b%3Dc"},
                    UrlCase{"PasswordThatLooksLikeAPlaceholder", "http://{3}/cgi?pwd={12}", "", "{3}%41",
                            "http://cam/cgi?pwd=%7B3%7D%2541"}),
    [](const auto& info) { return std::string(info.param.name); });

// The address sits on the camera and the credentials on its parent, so one request needs both
// levels. Unlike the URL, the body and header values are expanded without URL encoding.
TEST(RequestTemplate, FillsEveryFieldOfTheRequest) {
    auto recorder = Container::create();
    recorder->setParam(UserName, "admin");
    recorder->setParam(Password, "secret");
    auto camera = Container::create(recorder.get());
    camera->setParam(Address, "cam");
    HttpApiRequest templ;
    templ.url = "http://{3}/set";
    templ.body = "host={3}&t={10102}";
    templ.bodyData = {1, 2, 3};
    templ.method = RequestMethod::Put;
    // The repeated name shows that the later entry wins: the request carries "second cam" and not
    // "first".
    templ.headers = {{"X-Host", "{3}"}, {"X-Twice", "first"}, {"X-Twice", "second {3}"}};
    templ.authChallenge = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"";

    const HttpServer::Request request = expandRequestTemplate(templ, camera.get());
    EXPECT_EQ(request.uri, "http://cam/set");
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.body, "host=cam&t={10102}");  // the time goes in when the request is sent
    EXPECT_EQ(request.bodyData, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(request.headers,
              (HttpServer::HeaderMap{{"X-Host", "cam"}, {"X-Twice", "second cam"}}));
    EXPECT_EQ(request.authChallenge, templ.authChallenge);
    // Taken through the parent chain, unencoded: they go into the Authorization header.
    EXPECT_EQ(request.credentials.user, "admin");
    EXPECT_EQ(request.credentials.passw, "secret");

    // Placeholders of codes no container holds stay in the text (and get encoded).
    const HttpServer::Request anonymous = expandRequestTemplate(templ, Container::create().get());
    // The new container has no parent and no user name, so the request must come out without
    // credentials.
    EXPECT_FALSE(anonymous.credentials.isSet());
    EXPECT_EQ(anonymous.uri, "http://%7B3%7D/set");
}

// Both URLs are read after the second setParam, so the first loader must still hold id=1: changing
// a parameter affects later loaders, not those already made.
TEST_F(LoaderFactoryTest, EveryLoaderGetsAFreshExpansion) {
    auto camera = Container::create();
    camera->setParam(Address, "127.0.0.1");
    camera->setParam(Port, std::to_string(QNTest::closedPort()));
    HttpApiRequest templ;
    templ.url = "http://{3}:{9}/picture?id={1}";
    ConfiguredLoaderFactory factory(templ, camera.get());
    EXPECT_EQ(factory.setParam(Id, "1"), 0);
    const auto first = factory.createLoader(delegate_, 0, nullptr);
    EXPECT_EQ(factory.setParam(Id, "2"), 0);
    const auto second = factory.createLoader(delegate_, 0, nullptr);
    EXPECT_NE(first->getUrl().find("id=1"), std::string::npos);
    EXPECT_NE(second->getUrl().find("id=2"), std::string::npos);
    first->cancel();
    second->cancel();

    ConfiguredLoaderFactory unbound(templ, nullptr);  // binds a new empty container
    ASSERT_NE(unbound.getContainer(), nullptr);
    EXPECT_EQ(unbound.getContainer()->getParamsCount(), 2);  // the two UUIDs of a new container
}

// User information ends at the last "@" before the path, since the password itself contains one:
// "admin:p@ss w&rd@cam:80" leaves "cam:80". Elsewhere the password is masked whether written raw,
// fully escaped or partly escaped, as in "p%40ss%20w&rd". The user name in a query stays readable.
TEST(LoaderUrl, LogFormHasNoUserInformationOrPassword) {
    const Credentials credentials("admin", "p@ss w&rd");
    struct Case {
        std::string url;
        std::string expected;
    };
    for (const Case& c : {
             Case{"http://admin:p@ss w&rd@cam:80/x", "http://cam:80/x"},
             Case{"http://cam/x?pwd=p@ss w&rd", "http://cam/x?pwd=***"},
             Case{"http://cam/x?pwd=p%40ss%20w%26rd&u=admin", "http://cam/x?pwd=***&u=admin"},
             Case{"http://cam/p%40ss%20w&rd/", "http://cam/***/"},
             Case{"cam/x@y", "cam/x@y"},  // an "@" in the path is no user information
         }) {
        EXPECT_EQ(urlForLog(c.url, credentials), c.expected) << c.url;
    }
    // User information is dropped even when no credentials are known to compare it with.
    EXPECT_EQ(urlForLog("http://u@cam/x", Credentials()), "http://cam/x");
}

// The suffix list is shared by the whole process, so the first check relies on no earlier test
// leaving entries behind.
TEST(VerifiedHosts, OnlyHostsUnderAConfiguredSuffixAreVerified) {
    EXPECT_FALSE(isVerifiedHost("cloud.example.com")) << "nothing is verified until configured";
    // Case is ignored in suffix and host. A leading dot limits the entry to names below the
    // domain, so "example.com" itself doesn't match, while "storage.example.net" without a dot
    // matches the host of that name.
    setVerifiedHostSuffixes({".Example.com", "storage.example.net"});
    EXPECT_TRUE(isVerifiedHost("cloud.EXAMPLE.com"));
    EXPECT_TRUE(isVerifiedHost("storage.example.net"));
    EXPECT_FALSE(isVerifiedHost("example.com"));
    EXPECT_FALSE(isVerifiedHost("192.168.1.10"));
    // Whole labels only, and a fully qualified name is the same host.
    setVerifiedHostSuffixes({"cloud.example.com", "storage.example.net."});
    // One trailing dot is ignored on either side, so "storage.example.net." in the list also
    // covers the name without it.
    for (const char* host : {"cloud.example.com", "CLOUD.example.com.", "eu.cloud.example.com",
                             "storage.example.net", "x.storage.example.net."})
        EXPECT_TRUE(isVerifiedHost(host)) << host;
    // Each call replaces the list: "evilcloud.example.com" would still match the earlier
    // ".Example.com" entry. A suffix must begin at a label boundary and end the host name, and a
    // second trailing dot isn't ignored.
    for (const char* host :
         {"evilcloud.example.com", "evil-cloud.example.com", "evilcloud.example.com.", "example.com",
          "cloud.example.com.evil", "cloud.example.com..", "", "xstorage.example.net"})
        EXPECT_FALSE(isVerifiedHost(host)) << host;
    // An empty list turns verification off again and leaves the shared state as the test found it.
    setVerifiedHostSuffixes({});
    EXPECT_FALSE(isVerifiedHost("cloud.example.com"));
}

}  // namespace
