// The HTTP loaders against cameras that misbehave on purpose (tests/support/hostile_peer.py):
// peers that drip a byte now and then so that they are never silent, replies past the size
// limit, and Digest challenges of every algorithm that the peer checks with hashlib.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib::Network::Client;
using namespace std::chrono_literals;
using QNTest::HostilePeer;
using QNTest::RecordingDelegate;

class HostilePeerTest : public QNTest::LoaderFixture {
protected:
    IUrlLoaderPtr load(const std::shared_ptr<RecordingDelegate>& delegate, const std::string& url,
                       const ExchangeDeadlines& deadlines = {}, const QNLib::Credentials& credentials = {}) {
        QNLib::HttpServer::Request request;
        request.method = "GET";
        request.uri = url;
        request.credentials = credentials;
        return AsioUrlLoaderFactory::instance().createLoader(delegate, request, 0, nullptr, deadlines);
    }
};

// Each peer sends a byte every half second, so the silence watchdog never ends the exchange;
// the deadline of its phase does. All run at once.
TEST_F(HostilePeerTest, DrippingPeersEndAtTheirDeadline) {
    ExchangeDeadlines deadlines;
    deadlines.headerBlock = 2s;
    deadlines.wholeReply = 3s;
    deadlines.streamProgress = 2s;
    struct Case {
        const char* mode;
        const char* phase;  // what the deadline bounds
    };
    const Case cases[] = {
        {"drip-head", "header block"},
        {"drip-body", "whole reply"},
        {"drip-part", "multipart stream without a whole part"},
        {"drip-raw", "close-delimited body below the minimum rate"},
    };
    std::vector<std::unique_ptr<HostilePeer>> peers;
    std::vector<std::shared_ptr<RecordingDelegate>> delegates;
    for (const Case& c : cases) {
        peers.push_back(std::make_unique<HostilePeer>(c.mode, std::vector<std::string>{"--interval", "0.5"}));
        delegates.push_back(std::make_shared<RecordingDelegate>());
        load(delegates.back(), peers.back()->url("/"), deadlines);
    }
    ASSERT_TRUE(runUntil(
        [&] {
            for (const auto& d : delegates)
                if (!d->finished()) return false;
            return true;
        },
        40s, "every dripping exchange to end"));
    for (size_t i = 0; i < delegates.size(); ++i) {
        EXPECT_EQ(delegates[i]->failed, 1) << cases[i].phase;
        EXPECT_EQ(delegates[i]->error, boost::asio::error::timed_out) << cases[i].phase;
    }
    // The peer was dripping into the body or the part when the body-phase deadlines ended them.
    EXPECT_NE(delegates[1]->response.find("Content-Length: 100000"), std::string::npos);
}

// A live multipart stream whose parts keep coming outlives the whole-reply deadline.
TEST_F(HostilePeerTest, AStreamThatMakesProgressIsNotCut) {
    ExchangeDeadlines deadlines;
    deadlines.headerBlock = 2s;
    deadlines.wholeReply = 2s;
    deadlines.streamProgress = 6s;
    QNTest::PythonPeer stream("multipart");  // a part every 0.2 s
    const IUrlLoaderPtr loader = load(delegate_, stream.url("/"), deadlines);
    EXPECT_FALSE(runUntil([&] { return delegate_->finished(); }, 5s, "the stream to end"));
    EXPECT_GT(delegate_->received, 5);
    loader->cancel();
}

// One code for the size limit, whether the body is counted raw or de-chunked.
TEST_F(HostilePeerTest, RepliesPastTheSizeLimitFailWithOneCode) {
    HostilePeer raw("oversize");
    HostilePeer chunked("oversize", {"--variant", "chunked"});
    auto rawDelegate = std::make_shared<RecordingDelegate>();
    auto chunkedDelegate = std::make_shared<RecordingDelegate>();
    load(rawDelegate, raw.url("/"));
    load(chunkedDelegate, chunked.url("/"));
    ASSERT_TRUE(runUntil([&] { return rawDelegate->finished() && chunkedDelegate->finished(); }, 60s,
                         "both oversized replies"));
    const auto sizeLimit = boost::system::errc::make_error_code(boost::system::errc::message_size);
    EXPECT_EQ(rawDelegate->failed, 1);
    EXPECT_EQ(rawDelegate->error, sizeLimit) << rawDelegate->error.message();
    EXPECT_EQ(chunkedDelegate->failed, 1);
    EXPECT_EQ(chunkedDelegate->error, sizeLimit) << chunkedDelegate->error.message();
    EXPECT_FALSE(raw.waitLine("CLOSED").empty()) << "the loader let the connection go";
}

// The peer offers the algorithms in order and checks the answer with hashlib (RFC 7616); the
// loader answers the strongest and names it.
struct DigestCase {
    const char* name;
    std::string offered;  // --algorithms
    std::string qop;      // --qop ("" for none)
    std::string answered;
};

class HostileDigestTest : public HostilePeerTest, public testing::WithParamInterface<DigestCase> {};

TEST_P(HostileDigestTest, TheStrongestAlgorithmIsAnsweredCorrectly) {
    const DigestCase& c = GetParam();
    HostilePeer peer("digest", {"--algorithms", c.offered, "--qop", c.qop});
    load(delegate_, peer.url("/snapshot.cgi?res=1"), {}, {"admin", "secret"});
    ASSERT_TRUE(runUntilFinished(20s));
    EXPECT_EQ(delegate_->completed, 1) << delegate_->error.message();
    EXPECT_NE(delegate_->response.find("200 OK"), std::string::npos) << delegate_->response;
    EXPECT_EQ(peer.waitLine("AUTH "), "AUTH " + c.answered + " ok");
}

INSTANTIATE_TEST_SUITE_P(
    Algorithms, HostileDigestTest,
    testing::Values(DigestCase{"Md5", "MD5", "auth", "MD5"},
                    DigestCase{"Md5Sess", "MD5-sess", "auth", "MD5-sess"},
                    DigestCase{"Sha256", "SHA-256", "auth", "SHA-256"},
                    DigestCase{"Sha256Sess", "SHA-256-sess", "auth", "SHA-256-sess"},
                    DigestCase{"Sha256WithoutQop", "SHA-256", "", "SHA-256"},
                    DigestCase{"Md5SessWithoutQop", "MD5-sess", "", "MD5-sess"},
                    DigestCase{"StrongestOfferedSecond", "MD5,SHA-256", "auth", "SHA-256"},
                    DigestCase{"StrongestOfferedFirst", "SHA-256-sess,MD5", "auth", "SHA-256-sess"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
