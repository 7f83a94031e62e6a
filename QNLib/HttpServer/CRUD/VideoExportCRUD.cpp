/*
 * Answers a request for a time window of one camera with an MP4 export or its span. The get method
 * builds a key for the window and takes the series from a small cache or has it read; both ways
 * end in remember and then send, which keeps a streamer in active_ until it reports that it is
 * done. Callbacks hold the handler by weak pointer and do nothing once it is gone. The cache and
 * the set have no lock, so get and the callbacks rely on running on one thread.
 */
#include "QNLib/HttpServer/CRUD/VideoExportCRUD.h"

#include <algorithm>

#include "QNLib/HttpServer/CRUD/RecordedWindow.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/OutputStreams/RecordingSubtitles.h"

namespace QNLib::HttpServer::CRUD {

using Streamers::SeriesPtr;
using Streamers::VideoExportStreamer;

std::shared_ptr<VideoExportCRUD> VideoExportCRUD::create(std::shared_ptr<boost::asio::io_context> loop,
                                                         VideoExportStreamer::Settings settings) {
    // The constructor is private, so make_shared cannot reach it. A shared_ptr has to own the
    // object, or weak_from_this in the callbacks would give an empty pointer.
    return std::shared_ptr<VideoExportCRUD>(new VideoExportCRUD(std::move(loop), settings));
}

// readings_ is built from reader_, so reader_ must stay declared before it in the class.
VideoExportCRUD::VideoExportCRUD(std::shared_ptr<boost::asio::io_context> loop,
                                 VideoExportStreamer::Settings settings)
    : reader_(Streamers::WorkerThread::create(std::move(loop))), readings_(reader_), settings_(settings) {}

VideoExportCRUD::~VideoExportCRUD() = default;

std::string VideoExportCRUD::attachmentName(const std::string& start) {
    std::string name = start;
    // "2024-05-01T10:00:00" becomes "2024-05-01T10_00_00.mp4". Each byte is replaced by itself, so
    // a two-byte UTF-8 letter gives two underscores.
    for (char& c : name) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '_' || c == '+' || c == '-';
        if (!kept) c = '_';  // ":" among them
    }
    return name + ".mp4";
}

void VideoExportCRUD::get(const Request& request, const std::shared_ptr<Responder>& responder,
                          const std::string& id) {
    WindowQuery query;
    if (!readWindowQuery(request, responder, id, kDefaultDuration, kMaxDuration, query)) return;
    const QueryValues& values = request.queryParams;
    // Only the value 1 switches download or info on. Neither is part of the key, so an info
    // request and the download after it share one series.
    const bool download = getQueryValue<int32_t>(values, "download", 0) == 1;
    const bool info = getQueryValue<int32_t>(values, "info", 0) == 1;
    const std::string name = download ? attachmentName(query.start) : std::string();
    // The converted id: "+3" and "3" are one export.
    const std::string key = std::to_string(query.camera) + query.start + durationKeyText(query.duration);
    const Streamers::SeriesWindow window = recordedWindow(query.camera, query.start, query.duration);
    if (SeriesPtr series = cached(key)) {
        // A hit is appended again to keep it from ageing out: with A, B, C cached, a hit on A
        // leaves B, C, A, and a new D then pushes out B.
        remember(key, series);
        send(key, window, series, responder, info, name);
        return;
    }
    readings_.read(key, window, &VideoExportStreamer::dropUntilKeyFrame,
                   [weak = weak_from_this(), key, window, responder, info, name](const SeriesPtr& series) {
                       auto self = weak.lock();
                       if (!self) return;
                       self->remember(key, series);
                       self->send(key, window, series, responder, info, name);
                   });
}

SeriesPtr VideoExportCRUD::cached(const std::string& key) const {
    // An entry with a null series is no hit, so its window is read again.
    for (const auto& [series, entryKey] : cache_)
        if (entryKey == key && series) return series;
    return nullptr;
}

void VideoExportCRUD::remember(const std::string& key, const SeriesPtr& series) {
    if (cache_.size() >= kCachedSeries) cache_.pop_front();
    cache_.emplace_back(series, key);
}

void VideoExportCRUD::send(const std::string& key, const Streamers::SeriesWindow& window,
                           const SeriesPtr& series, const std::shared_ptr<Responder>& responder, bool info,
                           const std::string& name) {
    // The window is captured by value, as the streamer may call this after get has returned.
    auto readAgain = [window] {
        return Streamers::readSeries(window, &VideoExportStreamer::dropUntilKeyFrame);
    };
    auto onReadAgain = [weak = weak_from_this(), key, old = series](const SeriesPtr& fresh) {
        auto self = weak.lock();
        if (!self) return;
        // Only entries that still hold the old series are changed, so a newer one under the same
        // key stays. The loop runs to the end because a hit may have stored the series twice.
        for (auto& entry : self->cache_)
            if (entry.second == key && entry.first == old) entry.first = fresh;
    };
    auto streamer = std::make_shared<VideoExportStreamer>(
        reader_, responder, series, readAgain, onReadAgain,
        std::make_shared<Network::OutputStreams::LocalTimeSubtitleWriter>(), settings_);
    // Inserted before send, so that a completion reported from within send finds the entry to
    // erase.
    active_.insert(streamer);
    std::weak_ptr<VideoExportStreamer> weakStreamer = streamer;
    // The streamer is captured weakly, since a shared pointer kept in its own callback would keep
    // it alive for good.
    streamer->send(info, name, [weak = weak_from_this(), weakStreamer] {
        auto self = weak.lock();
        auto done = weakStreamer.lock();
        if (!self || !done) return;
        self->mostQueued_ = std::max(self->mostQueued_, done->mostQueuedBytes());
        self->active_.erase(done);
    });
}

}  // namespace QNLib::HttpServer::CRUD
