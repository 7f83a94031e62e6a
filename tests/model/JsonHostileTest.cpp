// Container JSON from a peer that sends a document of many small values
// (tests/support/hostile_peer.py): past the value bound it is refused before it is parsed, with a
// log line that says why; a document within the bound is read whole.
#include <gtest/gtest.h>

#include "QNLib/Container/QNContainerJson.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/model/ContainerTestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace QNLib;
using namespace std::chrono_literals;

class JsonHostileTest : public QNTest::LoaderFixture {
protected:
    // The body of the peer's reply.
    std::string fetch(int children) {
        QNTest::HostilePeer peer("json-children", {"--count", std::to_string(children)});
        delegate_ = std::make_shared<QNTest::RecordingDelegate>();
        HttpServer::Request request;
        request.method = "GET";
        request.uri = peer.url("/config.json");
        Network::Client::AsioUrlLoaderFactory::instance().createLoader(delegate_, request, 0, nullptr);
        EXPECT_TRUE(runUntilFinished(60s));
        const size_t body = delegate_->response.find("\r\n\r\n");
        EXPECT_NE(body, std::string::npos);
        return body == std::string::npos ? std::string() : delegate_->response.substr(body + 4);
    }
};

TEST_F(JsonHostileTest, ADocumentOfTooManyValuesIsRefusedBeforeParsing) {
    QNTest::LogCapture log;
    // About two values a child: 30,000 children are past the default bound of 50,000.
    const std::string text = fetch(30000);
    ASSERT_GT(text.size(), 400000u);
    EXPECT_FALSE(ContainerJson::fromJson(text, std::nullopt, true));
    EXPECT_EQ(log.count("JSON text with too many values"), 1u);

    const std::string small = fetch(1000);
    AutoContainer container = ContainerJson::fromJson(small, std::nullopt, true);
    ASSERT_TRUE(container);
    QNTest::TreeGuard guard(container);
    EXPECT_EQ(container->getChildrenCount(), 1000);
    // The bound is a setting: the same document past a lower one is refused too.
    EXPECT_FALSE(ContainerJson::fromJson(small, std::nullopt, true, 1000));
}

}  // namespace
