// The live image handler over a stand-in of the recorder's live pictures holding one 1280 x 960
// JPEG: which requests are scaled on the worker and to what size (ffprobe reads each reply),
// which go out unchanged, the replies' order, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "QNLib/Codecs/Video/JpegThumbnail.h"
#include "QNLib/Container/QNContainer.h"
#include "QNLib/HttpServer/CRUD/LiveImagesCRUD.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"
#include "QNLib/Util/ServiceThread.h"
#include "tests/api/RecordingConnection.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using QNLib::AutoVideoSample;
using QNLib::HttpServer::Request;
using QNLib::HttpServer::Responder;
using QNLib::HttpServer::CRUD::LiveImagesCRUD;

// Camera 1 has the picture, camera 2 none yet; others do not exist.
class OnePicture : public QNLib::Recorder::CRUD::ILiveImages {
public:
    int getLiveImage(int id, AutoVideoSample& out, int, int, int, double) override {
        if (id != 1 && id != 2) return -1;
        out = id == 1 ? picture : AutoVideoSample();
        return 0;
    }
    int addLiveVideoDelegate(int, std::shared_ptr<QNLib::Recorder::ILiveVideoDelegate>) override {
        return -1;
    }
    int removeLiveVideoDelegate(int, QNLib::Recorder::ILiveVideoDelegate*) override { return -1; }
    int getLiveMediaType(int, QNLib::MediaTypePtr&) override { return -1; }
    AutoVideoSample picture;
};

// A reply's connection that notes when its reply came, among all of them.
class OrderedConnection : public QNTest::RecordingConnection {
public:
    OrderedConnection(std::vector<int>& order, int index) : order_(order), index_(index) {}
    boost::system::error_code close() override {
        order_.push_back(index_);
        return RecordingConnection::close();
    }

private:
    std::vector<int>& order_;
    int index_;
};

class LiveImagesTest : public testing::Test {
protected:
    void SetUp() override {
        AutoVideoSample gray = QNLib::createEmptyImageSample();
        ASSERT_EQ(QNLib::resizeSampleToJpeg(gray, pictures_.picture, 1280, 960, 0.7), 0);
        pictures_.picture->setTime(441'860'645.6785);  // 2015-01-02T03:04:05.678Z and a half
        handler_ = std::make_shared<LiveImagesCRUD>(&pictures_, loop_);
    }

    // The request with that query on camera id; the connection its reply went to.
    std::shared_ptr<OrderedConnection> ask(const std::string& id, const QNLib::HttpServer::QueryParams& query,
                                           const QNLib::AutoContainer& user = {}) {
        auto connection = std::make_shared<OrderedConnection>(order_, asked_++);
        Request request;
        request.queryParams = query;
        request.user = user;
        handler_->get(request, std::make_shared<Responder>(connection), id);
        return connection;
    }
    void waitForReplies(size_t count) {
        ASSERT_TRUE(QNTest::runUntil(
            *loop_, [&] { return order_.size() >= count; }, 120s, "replies"));
    }
    // "WxH" of a JPEG reply, by ffprobe.
    std::string size(const OrderedConnection& reply) {
        const auto file = dir_.path() / "reply.jpg";
        const size_t at = reply.body.find("\r\n\r\n");
        std::ofstream(file, std::ios::binary)
            << (at == std::string::npos ? reply.body : reply.body.substr(at + 4));
        std::string out = QNTest::commandOutput(
            "ffprobe -v error -show_entries stream=width,height -of csv=s=x:p=0 " + file.string());
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    std::string header(const OrderedConnection& reply, const std::string& name) {
        for (const auto& [key, value] : reply.headers)
            if (key == name) return value;
        const size_t at = reply.body.find(name + ": ");
        if (at == std::string::npos) return "";
        return reply.body.substr(at + name.size() + 2, reply.body.find("\r\n", at) - at - name.size() - 2);
    }

    QNLib::ServiceThreadScope serviceThread_;
    std::shared_ptr<boost::asio::io_context> loop_ = std::make_shared<boost::asio::io_context>();
    OnePicture pictures_;
    std::shared_ptr<LiveImagesCRUD> handler_;
    std::vector<int> order_;
    int asked_ = 0;
    QNTest::TempDir dir_;
};

struct SizeCase {
    const char* w;
    const char* h;
    const char* expected;
};

// Scaled only within the picture's sides and a quarter of its area, to the JPEG scale nearest the
// request; everything else is the stored picture unchanged. All requests at once: the replies
// come in request order, whether scaled or not.
TEST_F(LiveImagesTest, SizesFollowTheQuarterRuleAndRepliesKeepTheirOrder) {
    const SizeCase cases[] = {
        {nullptr, nullptr, "1280x960"},
        {"320", "240", "320x240"},
        {"300", "200", "320x240"},
        {"640", "480", "640x480"},
        {"800", "600", "1280x960"},
        {"320", nullptr, "1280x960"},
        {"-1", "-1", "1280x960"},
        {"65536", "65536", "1280x960"},
        {"1281", "1", "1280x960"},
        {"0", "240", "1280x960"},
        {"2147483647", "2147483647", "1280x960"},
    };
    std::vector<std::shared_ptr<OrderedConnection>> replies;
    for (const SizeCase& c : cases) {
        QNLib::HttpServer::QueryParams query;
        if (c.w) query["w"] = c.w;
        if (c.h) query["h"] = c.h;
        replies.push_back(ask("1", query));
    }
    waitForReplies(std::size(cases));
    // Unscaled replies go at once, scaled ones later, each kind in its own request order.
    std::vector<int> scaled, unscaled;
    for (int i : order_) (std::string(cases[i].expected) == "1280x960" ? unscaled : scaled).push_back(i);
    EXPECT_TRUE(std::is_sorted(scaled.begin(), scaled.end()));
    EXPECT_TRUE(std::is_sorted(unscaled.begin(), unscaled.end()));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(replies[i]->status, 200) << i;
        EXPECT_EQ(size(*replies[i]), cases[i].expected)
            << (cases[i].w ? cases[i].w : "-") << " x " << (cases[i].h ? cases[i].h : "-");
    }
}

// Many scaled requests at once are answered in the order they came.
TEST_F(LiveImagesTest, ParallelScaledRequestsAnswerInArrivalOrder) {
    for (int i = 0; i < 12; ++i) ask("1", {{"w", std::to_string(160 + 8 * i)}, {"h", "120"}, {"q", "50"}});
    waitForReplies(12);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(order_[i], i);
}

TEST_F(LiveImagesTest, DownloadNamesTheFileAfterThePictureTime) {
    auto plain = ask("1", {});
    auto named = ask("1", {{"download", "1"}, {"w", "320"}, {"h", "240"}});
    waitForReplies(2);
    EXPECT_EQ(header(*plain, "Content-Disposition"), "");
    EXPECT_NE(header(*named, "Content-Disposition").find("2015-01-02T03_04_05.678Z.jpg"), std::string::npos)
        << header(*named, "Content-Disposition");
}

// Refusals: another user's camera (401), a missing camera, no picture yet (the placeholder).
TEST_F(LiveImagesTest, RefusedMissingAndEmptyCameras) {
    QNLib::AutoContainer user = QNLib::Container::create();
    user->setParamInt(QNLib::Role, 1);
    QNLib::AutoContainer child = QNLib::Container::create();
    child->setParamInt(QNLib::Id, 3);
    user->addChild(child.get());
    auto refused = ask("1", {}, user);
    auto missing = ask("7", {});
    auto empty = ask("2", {});
    waitForReplies(3);
    EXPECT_EQ(refused->status, 401);
    EXPECT_NE(missing->body.find("unexpected camera"), std::string::npos) << missing->body;
    EXPECT_EQ(size(*empty), "80x60");
    user->releaseChildren(true);
}

// A handler destroyed with jobs queued or scaled answers nobody afterwards: the posted deliveries
// find it gone.
TEST_F(LiveImagesTest, DestroyedHandlerAnswersNobody) {
    for (int i = 0; i < 4; ++i) ask("1", {{"w", "320"}, {"h", "240"}});
    // The destruction joins the worker: whatever it handed back is on the loop by now.
    handler_.reset();
    loop_->restart();
    loop_->poll();
    EXPECT_TRUE(order_.empty());
}

}  // namespace
