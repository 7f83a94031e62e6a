// Series of recorded references for the recorded-image and export handlers: read on the
// handlers' reader thread with the requests of one key sharing a reading under way, and kept in
// a cache bounded by the bytes of its tables, least recently used first, with an idle expiry.
// Both classes live on the recorder service thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "QNLib/HttpServer/Streamers/WorkerThread.h"
#include "QNLib/Recorder/Playback/RecordingReaders.h"

namespace QNLib::HttpServer::Streamers {

using SeriesPtr = std::shared_ptr<const Recorder::Storage::SampleRefSeries>;

// One camera's window of recordings, [from, to) in ticks.
struct SeriesWindow {
    int camera = 0;
    uint64_t from = 0;
    uint64_t to = 0;
};

// Reads the window's references on the calling thread (the reader thread); filter, when given,
// then edits the series. Never null.
using SeriesFilter = std::function<void(Recorder::Storage::SampleRefSeries&)>;
SeriesPtr readSeries(const SeriesWindow& window, const SeriesFilter& filter);

class SeriesReadings {
public:
    using Done = std::function<void(const SeriesPtr&)>;

    explicit SeriesReadings(std::shared_ptr<WorkerThread> reader) : reader_(std::move(reader)) {}

    // done runs on the service thread with the window's series once it is read. A request for a
    // key that is being read waits for that reading (its window is the same, the key says so).
    void read(const std::string& key, const SeriesWindow& window, SeriesFilter filter, Done done);
    bool reading(const std::string& key) const { return waiting_->count(key) != 0; }

private:
    std::shared_ptr<WorkerThread> reader_;
    std::shared_ptr<std::map<std::string, std::vector<Done>>> waiting_ =
        std::make_shared<std::map<std::string, std::vector<Done>>>();
};

class SeriesCache {
public:
    using Clock = std::chrono::steady_clock;

    // budgetBytes: the tables' bytes kept at most (the newest series stays even when it alone is
    // more); idle: how long a series that nobody asks for is kept.
    SeriesCache(size_t budgetBytes, Clock::duration idle,
                std::function<Clock::time_point()> now = &Clock::now);

    // The key's series, now the most recently used; null when there is none. Series idle for
    // the expiry are dropped first.
    SeriesPtr find(const std::string& key);
    // Enters (or replaces) the key's series as the most recently used, then drops the least
    // recently used ones until the tables fit the budget.
    void insert(const std::string& key, SeriesPtr series);
    // Drops the series idle for the expiry or longer; how long until the next one is due (zero
    // when the cache is empty).
    Clock::duration expire();

    size_t tableBytes() const { return bytes_; }
    size_t size() const { return order_.size(); }

private:
    struct Entry {
        std::string key;
        SeriesPtr series;
        size_t bytes = 0;
        Clock::time_point used;
    };
    void drop(std::list<Entry>::iterator it);

    size_t budget_;
    Clock::duration idle_;
    std::function<Clock::time_point()> now_;
    std::list<Entry> order_;  // least recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    size_t bytes_ = 0;
};

}  // namespace QNLib::HttpServer::Streamers
