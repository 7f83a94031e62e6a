// The model tree on its hot paths: expanding a camera's request templates (every request the
// recorder sends), the JSON form of a recorder with 64 cameras, the API's camera list of them and
// the description of the largest camera type written and read back (the viewer's camera sheet).
// The JSON figures have a peer: POCO's JSON doing the same job on the same tree and text.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNContainer.h"
#include "QNLib/Container/QNContainerJson.h"
#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Devices/IHttpApi.h"
#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"
#include "QNLib/HttpServer/CRUD/DevicesCRUD.h"
#include "QNLib/HttpServer/CRUD/ListCameraTypesResponse.h"
#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"

using namespace QNLib;

namespace {

constexpr int kCameras = 64;

// Frees a tree whose nodes hold only their parent's reference.
struct Tree {
    AutoContainer root = Container::create();
    Tree() = default;
    explicit Tree(AutoContainer r) : root(std::move(r)) {}
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    ~Tree() {
        if (root) root->releaseChildren(true);
    }
};

// A camera as the recorder keeps it: connection, stream and recording settings, a few presets.
void fillCamera(Container* camera, int id) {
    camera->setParamInt(Id, id);
    camera->setParam(Name, "Camera " + std::to_string(id));
    camera->setParam(Address, "192.168.1." + std::to_string(20 + id));
    camera->setParamInt(Port, 80);
    camera->setParam(UserName, "admin");
    camera->setParam(Password, "secret");
    camera->setParam(DeviceType, "Axis.IpCamera");
    camera->setParamInt(Width, 1280);
    camera->setParamInt(Height, 720);
    camera->setParam(InputChannel, "0");
    camera->setParam(FramesPerSecond, "10");
    camera->setParam(IsRecording, "1");
    camera->setParamInt(Schedule, 1);
    camera->setParamInt(Duration, 30);
    camera->setParamInt(ContinuousRecordingFramerateMilliseconds, 2000);
    camera->setParamInt(EventRecordingFramerateMilliseconds, 200);
    camera->setParam(ServerMotionDetection, "1");
    camera->setParam(ServerMotionDetectionThreshold, "2");
    for (int p = 1; p <= 3; ++p) {
        Container* preset = camera->addNewChild();
        preset->setParamInt(Id, p);
        preset->setParam(Name, "Preset " + std::to_string(p));
    }
}

void makeRecorder(Tree& tree) {
    Container* recorder = tree.root.get();
    recorder->setParam(Name, "Office recorder");
    recorder->setParam(Address, "127.0.0.1");
    recorder->setParamInt(Port, 8080);
    recorder->setParam(Protocol, "http");
    for (int i = 1; i <= kCameras; ++i) fillCamera(recorder->addNewChild(), i);
}

// recorder > camera > preset: the camera picks up scheme, address and port from the recorder.
static void BM_ExpandCameraUrl(benchmark::State& state) {
    Tree tree;
    Container* recorder = tree.root.get();
    recorder->setParam(Address, "192.168.1.9");
    recorder->setParamInt(Port, 80);
    recorder->setParam(Protocol, "http");
    recorder->setParam(UserName, "admin");
    recorder->setParam(Password, "secret");
    Container* camera = recorder->addNewChild();
    fillCamera(camera, 7);
    camera->removeParam(Address);
    camera->removeParam(Port);
    camera->removeParam(Height);
    Container* preset = camera->getChildAt(0);
    const std::string live =
        "{15}://{3}:{9}/qnnvr/video/live/image/{1}?a=a[?5&w={5}?][?6&h={6}?][?53&fps={53}?]"
        "[?34&channel={34+1}?]";
    const std::string gotoPreset = "{15}://{3}:{9}/qnnvr/presets/{p1}?goto={1}";
    for (auto _ : state) {
        benchmark::DoNotOptimize(Container::expandTemplate(camera, live));
        benchmark::DoNotOptimize(Container::expandTemplate(preset, gotoPreset));
    }
}
BENCHMARK(BM_ExpandCameraUrl);

static void BM_ToJson64Cameras(benchmark::State& state) {
    Tree tree;
    makeRecorder(tree);
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = ContainerJson::toJson(tree.root.get(), true);
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ToJson64Cameras);

// The same tree written through POCO's JSON objects (members in the same order, string values).
Poco::JSON::Object::Ptr pocoObject(const Container* c) {
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    for (const auto& [code, text] : c->getParams().entries()) object->set(paramNameToString(code), text);
    if (c->getChildrenCount() > 0) {
        Poco::JSON::Array::Ptr children = new Poco::JSON::Array();
        for (int i = 0; i < c->getChildrenCount(); ++i) children->add(pocoObject(c->getChildAt(i)));
        object->set("children", children);
    }
    return object;
}

static void BM_ToJson64Cameras_Peer(benchmark::State& state) {
    Tree tree;
    makeRecorder(tree);
    size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        pocoObject(tree.root.get())->stringify(out, 4);
        bytes += out.str().size();
        benchmark::DoNotOptimize(out.str().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ToJson64Cameras_Peer);

// The cameras of the tree as the recorder hands them to the devices resource.
class Cameras : public Recorder::CRUD::IRecorderCameras {
public:
    explicit Cameras(Container* cameras) : cameras_(cameras) {}
    Container* getCameras() override { return cameras_; }
    int addCamera(Container*, std::string&) override { return -1; }
    int removeCamera(int) override { return -1; }
    int updateCamera(Container*) override { return -1; }

private:
    Container* cameras_;
};

// A connection that takes every reply and keeps only its size.
class CountingConnection : public HttpServer::IConnection {
public:
    boost::system::error_code start() override { return {}; }
    boost::system::error_code close() override { return {}; }
    boost::asio::ip::tcp::socket* socket() override { return nullptr; }
    boost::system::error_code sendHeaders(int, const HttpServer::HeaderList&) override { return {}; }
    boost::system::error_code sendBodyChunk(const HttpServer::ByteRanges& ranges) override {
        for (const auto& range : ranges) bytes += range.size();
        return {};
    }
    bool isClosed() const override { return false; }
    size_t sendQueueSize() const override { return 0; }
    size_t bytes = 0;
};

// GET /qnnvr/devices of 64 cameras: filtered camera objects with their presets, as one reply.
static void BM_DevicesList64Cameras(benchmark::State& state) {
    Tree tree;
    makeRecorder(tree);
    for (int i = 0; i < tree.root->getChildrenCount(); ++i)
        tree.root->getChildAt(i)->setParamInt(IsCamera, 1);
    Cameras cameras(tree.root.get());
    HttpServer::DevicesCRUD devices(&cameras);
    const HttpServer::Request request;
    auto connection = std::make_shared<CountingConnection>();
    auto responder = std::make_shared<HttpServer::Responder>(connection);
    for (auto _ : state) devices.list(request, responder);
    state.SetBytesProcessed(static_cast<int64_t>(connection->bytes));
}
BENCHMARK(BM_DevicesList64Cameras);

// The registered camera type with the most capabilities.
const IHttpApi* largestCameraType() {
    registerDeviceTypes();
    const IHttpApi* largest = nullptr;
    for (int i = 0; i < DeviceApiFactory::getApiCount(1); ++i) {
        const IHttpApi* api = DeviceApiFactory::getApiAt(1, i);
        const CapabilityList* list = api ? api->getCapabilities() : nullptr;
        if (list && (!largest || list->size() > largest->getCapabilities()->size())) largest = api;
    }
    return largest;
}

// The description of that type written (GET /qnnvr/cameratypes/types/<id>) and read back as the
// viewer reads it.
static void BM_CameraTypeDescription(benchmark::State& state) {
    const IHttpApi* api = largestCameraType();
    if (!api) {
        state.SkipWithError("no camera type registered");
        return;
    }
    const std::string typeId = api->getDeviceType();
    const CapabilityList& capabilities = *api->getCapabilities();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = HttpServer::ListCameraTypesResponse::writeCameraType(typeId, capabilities);
        CapabilityList read;
        if (HttpServer::ListCameraTypesResponse::parseCapabilities(text, read) != 0)
            state.SkipWithError("unread");
        bytes += text.size();
        benchmark::DoNotOptimize(read.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(typeId + ", " + std::to_string(capabilities.size()) + " capabilities");
}
BENCHMARK(BM_CameraTypeDescription);

std::string recorderText() {
    Tree tree;
    makeRecorder(tree);
    return ContainerJson::toJson(tree.root.get(), true);
}

static void BM_FromJson64Cameras(benchmark::State& state) {
    const std::string text = recorderText();
    for (auto _ : state) {
        Tree tree(ContainerJson::fromJson(text, std::nullopt, true));
        benchmark::DoNotOptimize(tree.root.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FromJson64Cameras);

// POCO parses the same text and the same containers are built from its objects.
AutoContainer fromPoco(const Poco::JSON::Object::Ptr& object, bool withChildren) {
    AutoContainer c = Container::create();
    for (const auto& [key, value] : *object) {
        if (value.type() == typeid(Poco::JSON::Object::Ptr) || value.type() == typeid(Poco::JSON::Array::Ptr))
            continue;
        if (const ParamName code = paramNameFromString(key); code != 0)
            ContainerJson::setParamFromText(code, c.get(), value.toString());
    }
    if (withChildren)
        if (Poco::JSON::Array::Ptr children = object->getArray("children"))
            for (size_t i = 0; i < children->size(); ++i)
                if (Poco::JSON::Object::Ptr child = children->getObject(static_cast<unsigned>(i)))
                    c->addChild(fromPoco(child, false).get());
    return c;
}

static void BM_FromJson64Cameras_Peer(benchmark::State& state) {
    const std::string text = recorderText();
    for (auto _ : state) {
        Poco::JSON::Parser parser;
        Tree tree(fromPoco(parser.parse(text).extract<Poco::JSON::Object::Ptr>(), true));
        benchmark::DoNotOptimize(tree.root.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FromJson64Cameras_Peer);

}  // namespace
