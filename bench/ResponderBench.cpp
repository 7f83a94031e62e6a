// Writing a JSON reply through the responder (BM_X) beside the property-tree writer alone on the
// same tree (BM_X_Peer): the ratio is what the responder adds (headers, hand-over to the
// connection) to the writer every handler's reply passes through. Two replies: the success
// envelope with an id, and a list of 32 cameras of 12 fields each, the size of a devices answer.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/HttpServer/Responder/Responder.h"

namespace {

namespace pt = boost::property_tree;
using QNLib::HttpServer::ByteRanges;
using QNLib::HttpServer::HeaderList;

// Takes the reply and keeps its size, as a connection copies the bytes into its send queue.
class SinkConnection : public QNLib::HttpServer::IConnection {
public:
    boost::system::error_code start() override { return {}; }
    boost::system::error_code close() override { return {}; }
    boost::asio::ip::tcp::socket* socket() override { return nullptr; }
    boost::system::error_code sendHeaders(int, const HeaderList& headers) override {
        bytes += headers.size();
        return {};
    }
    boost::system::error_code sendBodyChunk(const ByteRanges& body) override {
        for (const auto& range : body) {
            copy.assign(static_cast<const char*>(range.data()), range.size());
            bytes += range.size();
        }
        return {};
    }
    bool isClosed() const override { return false; }
    size_t sendQueueSize() const override { return 0; }
    size_t sendQueueBytes() const override { return 0; }

    size_t bytes = 0;
    std::string copy;
};

pt::ptree cameraList() {
    pt::ptree list;
    for (int id = 1; id <= 32; ++id) {
        pt::ptree camera;
        camera.put("id", std::to_string(id));
        camera.put("name", "Camera \"" + std::to_string(id) + "\" / front");
        camera.put("brand", "Generic");
        camera.put("model", "RTSP");
        camera.put("address", "192.168.1." + std::to_string(id));
        camera.put("port", "554");
        camera.put("streamUri", "rtsp://192.168.1." + std::to_string(id) + "/h264-640");
        camera.put("videoState", "0");
        camera.put("codec", "H.264");
        camera.put("resolution", "640x480");
        camera.put("recording", "true");
        camera.put("schedule", std::string(24, '1'));
        list.push_back({"", camera});
    }
    pt::ptree tree;
    tree.put("success", "true");
    tree.add_child("devices", list);
    return tree;
}

pt::ptree successEnvelope() {
    pt::ptree tree;
    tree.put("success", "true");
    tree.put("message", "camera added");
    tree.put("id", "7");
    return tree;
}

void replyThroughResponder(benchmark::State& state, const pt::ptree& tree) {
    auto connection = std::make_shared<SinkConnection>();
    for (auto _ : state) {
        QNLib::HttpServer::Responder responder(connection);
        benchmark::DoNotOptimize(responder.sendJson(tree));
    }
    state.SetBytesProcessed(static_cast<int64_t>(connection->bytes));
}

void writerAlone(benchmark::State& state, const pt::ptree& tree) {
    size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        pt::write_json(out, tree, true);
        const std::string text = out.str();
        benchmark::DoNotOptimize(text.data());
        bytes += text.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_JsonReplySuccess(benchmark::State& state) {
    replyThroughResponder(state, successEnvelope());
}
void BM_JsonReplySuccess_Peer(benchmark::State& state) {
    writerAlone(state, successEnvelope());
}
void BM_JsonReplyCameraList(benchmark::State& state) {
    replyThroughResponder(state, cameraList());
}
void BM_JsonReplyCameraList_Peer(benchmark::State& state) {
    writerAlone(state, cameraList());
}

BENCHMARK(BM_JsonReplySuccess);
BENCHMARK(BM_JsonReplySuccess_Peer);
BENCHMARK(BM_JsonReplyCameraList);
BENCHMARK(BM_JsonReplyCameraList_Peer);

}  // namespace
