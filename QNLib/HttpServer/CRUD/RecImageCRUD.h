// GET /qnnvr/video/rec/image/<camera id>: the recorded pictures of a window one by one. The
// first request of a window ("start", "duration") reads the window's series of references on the
// handler's reader thread; later ones answer from the cache, by "index" the picture's bytes read
// from its file (whatever their kind: H.264 units too) or with "info" the series' description.
// The cache is bounded by the bytes of its tables, least recently used first, and forgets series
// nobody asked for within the idle time. Requests and replies run on the service thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "QNLib/HttpServer/CRUD/BaseCrud.h"
#include "QNLib/HttpServer/Streamers/RecordedSeries.h"

namespace QNLib::HttpServer::CRUD {

// The recorded-image cache: the bytes of the series' tables kept at most, and how long a series
// that nobody asks for stays.
struct RecImageSettings {
    size_t cacheBytes = 64u << 20;
    Streamers::SeriesCache::Clock::duration idle = std::chrono::minutes(10);
    std::function<Streamers::SeriesCache::Clock::time_point()> now = &Streamers::SeriesCache::Clock::now;
};

class RecImageCRUD : public BaseCrud, public std::enable_shared_from_this<RecImageCRUD> {
public:
    using Clock = Streamers::SeriesCache::Clock;

    using Settings = RecImageSettings;

    static constexpr double kDefaultDuration = 60;
    static constexpr double kMaxDuration = 600;

    // loop: the service thread's. Made only through create (replies find the handler by a weak
    // reference).
    static std::shared_ptr<RecImageCRUD> create(std::shared_ptr<boost::asio::io_context> loop,
                                                Settings settings = Settings());
    ~RecImageCRUD() override;

    // An id or query value that does not convert throws (the API object answers it).
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

    // The bytes of the cached series' tables (a test reads them).
    size_t cacheTableBytes() const { return cache_.tableBytes(); }
    size_t cachedSeries() const { return cache_.size(); }

    // The description of the series at index; empty when the index lies outside it.
    static std::string infoJson(const Recorder::Storage::SampleRefSeries& series, int32_t index);
    // "2015-01-02T03_04_05.678Z.jpg" for a sample of that time.
    static std::string downloadName(double reftime);

private:
    struct Ask {
        std::shared_ptr<Responder> responder;
        int32_t index = 0;
        bool info = false;
        bool download = false;
    };

    RecImageCRUD(std::shared_ptr<boost::asio::io_context> loop, Settings settings);
    void answer(const Streamers::SeriesPtr& series, const Ask& ask);
    void armExpiry(Clock::duration after);

    std::shared_ptr<boost::asio::io_context> loop_;
    std::shared_ptr<Streamers::WorkerThread> reader_;
    Streamers::SeriesReadings readings_;
    Streamers::SeriesCache cache_;
    boost::asio::steady_timer expiry_;
    bool expiryArmed_ = false;
};

}  // namespace QNLib::HttpServer::CRUD
