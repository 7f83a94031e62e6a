/*
 * Puts both ends of an HTTP-over-ICE exchange under the control of one test thread. Each side's
 * sender only appends to the relay's queue; deliver pops the datagrams, lets the script decide,
 * and calls handlePacket on the other side, whose replies join the same queue. step moves the
 * clock and the loop together by 100 ms, runs both timers and then delivers, so virtual time
 * passes only when a test asks for it. The packet builders and viewOf use the ICE packet code to
 * write and read headers.
 */
#include "tests/cloud/IceTestSupport.h"

#include <poll.h>

#include <algorithm>

#include "QNLib/HttpServer/Common/IConnection.h"

namespace QNCloudTest {

namespace ice = QNLib::Network::ICE;

void ManualMainLoop::performAfterDelay(const void* owner, const std::string& name,
                                       std::chrono::milliseconds delay, Task task) {
    // The due time counts from the loop's own time: at 300 ms a delay of 200 gives 500. Even a
    // delay of 0 waits for the next advance. A second call with the same owner and name is added
    // beside the first and does not replace it.
    delayed_.push_back(
        {nowMs_ + static_cast<uint64_t>(delay.count()), order_++, owner, name, std::move(task)});
}

void ManualMainLoop::cancelPerform(const void* owner, const std::string& name) {
    std::erase_if(delayed_, [&](const Delayed& d) { return d.owner == owner && d.name == name; });
}

void ManualMainLoop::cancelAllPerforms(const void* owner) {
    std::erase_if(delayed_, [&](const Delayed& d) { return d.owner == owner; });
}

int ManualMainLoop::addReadSource(int fd, Task onReadable) {
    // A descriptor already registered keeps its first handler, and the caller gets -1.
    if (fd < 0 || sources_.count(fd)) return -1;
    sources_[fd] = std::move(onReadable);
    return 0;
}

void ManualMainLoop::runPosted() {
    while (!posted_.empty()) {
        // Taken off the queue before it runs, because the task may post more. Those run in this
        // same call, so a task that always posts itself again would never let it return.
        Task task = std::move(posted_.front());
        posted_.pop_front();
        task();
    }
}

void ManualMainLoop::advance(std::chrono::milliseconds by) {
    const uint64_t until = nowMs_ + static_cast<uint64_t>(by.count());
    for (;;) {
        runPosted();
        // Searched anew in each round, since a task may add or cancel calls. In advance(100) from
        // 0, a call due at 50 that schedules another 30 ms later sees that one run too, at 80.
        // Equal times run in the order they were scheduled.
        auto next =
            std::min_element(delayed_.begin(), delayed_.end(), [](const Delayed& a, const Delayed& b) {
                return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.order < b.order;
            });
        if (next == delayed_.end() || next->dueMs > until) break;
        // Set before the task runs, so delays it asks for count from its due time. max keeps an
        // overdue call from turning time back.
        nowMs_ = std::max(nowMs_, next->dueMs);
        // Moved out and erased first: the task may change delayed_, which would leave the iterator
        // invalid.
        Task task = std::move(next->task);
        delayed_.erase(next);
        task();
    }
    nowMs_ = until;
    runPosted();
}

int ManualMainLoop::pollSources(std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds;
    for (const auto& [fd, task] : sources_) fds.push_back({fd, POLLIN, 0});
    if (fds.empty()) return 0;
    // A timeout and a poll error both give 0, and posted tasks are then left waiting.
    if (poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0) return 0;
    int readable = 0;
    for (const auto& entry : fds) {
        if (!(entry.revents & POLLIN)) continue;
        const auto found = sources_.find(entry.fd);
        // A handler called earlier in this round may have removed this source.
        if (found == sources_.end()) continue;
        ++readable;
        const Task task = found->second;  // the handler may remove its source
        task();
    }
    runPosted();
    return readable;
}

size_t ManualMainLoop::pending(const void* owner, const std::string& name) const {
    return std::count_if(delayed_.begin(), delayed_.end(),
                         [&](const Delayed& d) { return d.owner == owner && d.name == name; });
}

void answerWith(const std::shared_ptr<QNLib::HttpServer::IConnection>& connection, const std::string& body,
                int status, const std::string& contentType) {
    connection->sendAndClose(status,
                             {{"Content-Type", contentType}, {"Content-Length", std::to_string(body.size())}},
                             {boost::asio::buffer(body)});
}

PacketView viewOf(const Bytes& packet) {
    PacketView view;
    const ice::PacketHeader header = ice::PacketHeader::read(packet);
    view.type = header.type;
    view.sequence = header.sequence;
    view.requestId = header.requestId;
    view.size = packet.size();
    if (header.type == ice::kConfirmationPacket) view.confirmed = ice::readConfirmation(packet);
    return view;
}

Bytes requestPacket(uint64_t requestId, uint16_t sequence, const std::string& text) {
    // The header's room must exist before write fills it through the raw pointer; the text follows
    // it.
    Bytes packet(ice::kPacketHeaderSize);
    ice::PacketHeader{1, ice::kRequestPacket, sequence, ice::kPacketMagic, requestId}.write(packet.data());
    packet.insert(packet.end(), text.begin(), text.end());
    return packet;
}

Bytes confirmationPacket(uint64_t requestId, const std::vector<uint16_t>& ids) {
    Bytes packet;
    ice::generatePacketConfirmation(requestId, ids, packet);
    return packet;
}

Bytes responsePart(uint64_t requestId, uint16_t sequence, const std::string& payload) {
    Bytes packet(ice::kPacketHeaderSize);
    ice::generateResponseHeader(requestId, sequence, packet.data());
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

void RecordingDelegate::urlLoaderComplete(QNIObjCUrlLoader& loader) {
    ++completed;
    body.assign(loader.totalData().begin(), loader.totalData().end());
    events.push_back("complete");
}

void RecordingDelegate::urlLoaderDidFailWithError(QNIObjCUrlLoader& loader, const QNError& error) {
    (void)loader;
    // Only the first failure sets reason, while events keeps them all.
    if (failed++ == 0) reason = error.reason();
    events.push_back("fail " + error.reason());
}

void RecordingDelegate::urlLoaderDidReceiveData(QNIObjCUrlLoader& loader) {
    (void)loader;
    ++dataCalls;
}

void RecordingDelegate::urlLoaderGotSample(QNIObjCUrlLoader& loader, const QNLib::AutoVideoSample& sample) {
    (void)loader;
    samples.push_back(sample);
}

std::shared_ptr<IceRelay> IceRelay::create(QNLib::HttpServer::IServerDelegate& handler,
                                           ice::IceHttpSettings settings) {
    auto relay = std::make_shared<IceRelay>();
    relay->manager = std::make_shared<ice::HttpManager>(relay, &handler, relay->clock.clock(), settings);
    // The relay owns http, so a strong pointer in the sender would keep the relay alive for ever.
    std::weak_ptr<IceRelay> weak = relay;
    relay->http = QNIceHttpChannel::initWithSender(
        [weak](std::span<const uint8_t> packet) {
            const auto self = weak.lock();
            if (!self) return -1;
            Bytes bytes(packet.begin(), packet.end());
            self->queue_.push_back({bytes, true, viewOf(bytes)});
            return 0;
        },
        relay->loop, relay->clock.clock());
    return relay;
}

IceRelay::~IceRelay() = default;

int IceRelay::send(std::span<const uint8_t> packet) {
    Bytes bytes(packet.begin(), packet.end());
    queue_.push_back({bytes, false, viewOf(bytes)});
    return 0;
}

void IceRelay::deliver() {
    loop->runPosted();
    while (!queue_.empty()) {
        Datagram datagram = std::move(queue_.front());
        // Popped before it is handled, as handlePacket may append to the queue.
        queue_.pop_front();
        const Action action = script && !datagram.scripted ? script(datagram) : Action::Pass;
        if (action == Action::Drop) continue;
        // With A and C bound for the recorder and B for the viewer, queued as A, B, C, Swap on A
        // gives C, B, A. C goes out without the script being asked about it, and A, marked as
        // scripted, is not asked about again. With no later datagram in that direction, A is
        // delivered at once.
        if (action == Action::Swap) {
            const auto next = std::find_if(queue_.begin(), queue_.end(), [&](const Datagram& d) {
                return d.toRecorder == datagram.toRecorder;
            });
            if (next != queue_.end()) {
                Datagram later = std::move(datagram);
                later.scripted = true;
                datagram = std::move(*next);
                *next = std::move(later);
            }
        }
        const int times = action == Action::Repeat ? 2 : 1;
        for (int i = 0; i < times; ++i) {
            log.push_back(datagram);
            if (datagram.toRecorder) {
                manager->handlePacket(datagram.bytes, "192.0.2.7");
            } else {
                http->handlePacket(datagram.bytes);
            }
        }
        loop->runPosted();
    }
}

void IceRelay::step(int count) {
    for (int i = 0; i < count; ++i) {
        // The clock moves first, so that tasks and timers run in this step see the new time.
        clock.advanceMs(100);
        loop->advance(std::chrono::milliseconds(100));
        const uint64_t now = clock.clock()().getTicks();
        manager->onTimer(now);
        http->onTimer(now);
        deliver();
    }
}

bool IceRelay::stepUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    // Delivering first lets done hold without any time passing. A deadline of 250 ms allows three
    // steps, 300 ms in all, as the time is checked before each step.
    deliver();
    for (int64_t ms = 0; ms < deadline.count(); ms += 100) {
        if (done()) return true;
        step();
    }
    return done();
}

std::shared_ptr<QNObjCIceUrlLoader> IceRelay::loader(const std::string& path,
                                                     std::shared_ptr<RecordingDelegate> delegate,
                                                     const QNLib::Credentials* creds) {
    auto loader = QNObjCIceUrlLoader::initWithCallback(std::move(delegate), 1, creds, http);
    loader->setStringRequest("http://recorder" + path);
    return loader;
}

}  // namespace QNCloudTest
