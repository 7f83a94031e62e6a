#include "QNLib/HttpServer/Streamers/RecordedSeries.h"

#include "QNLib/Util/Log.h"

namespace QNLib::HttpServer::Streamers {

SeriesPtr readSeries(const SeriesWindow& window, const SeriesFilter& filter) {
    auto series = std::make_shared<Recorder::Storage::SampleRefSeries>();
    Recorder::Storage::FileReader reader(*series, window.camera, window.from, window.to);
    if (reader.result() != 0)
        logErrorCode(__FILE__, __LINE__, "recordings not listed for the window, camera", window.camera);
    if (filter) filter(*series);
    return series;
}

void SeriesReadings::read(const std::string& key, const SeriesWindow& window, SeriesFilter filter,
                          Done done) {
    auto [it, first] = waiting_->try_emplace(key);
    it->second.push_back(std::move(done));
    if (!first) return;
    auto result = std::make_shared<SeriesPtr>();
    reader_->post([result, window, filter = std::move(filter)] { *result = readSeries(window, filter); },
                  [result, key, waiting = waiting_] {
                      auto found = waiting->find(key);
                      if (found == waiting->end()) return;
                      std::vector<Done> callers = std::move(found->second);
                      waiting->erase(found);
                      for (const Done& d : callers) d(*result);
                  });
}

SeriesCache::SeriesCache(size_t budgetBytes, Clock::duration idle, std::function<Clock::time_point()> now)
    : budget_(budgetBytes), idle_(idle), now_(std::move(now)) {}

SeriesPtr SeriesCache::find(const std::string& key) {
    expire();
    auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    auto it = found->second;
    it->used = now_();
    order_.splice(order_.end(), order_, it);
    return it->series;
}

void SeriesCache::insert(const std::string& key, SeriesPtr series) {
    if (auto found = index_.find(key); found != index_.end()) drop(found->second);
    Entry entry{key, std::move(series), 0, now_()};
    entry.bytes = entry.series ? entry.series->tableBytes() : 0;
    entry.bytes += key.capacity() + sizeof(Entry);
    bytes_ += entry.bytes;
    order_.push_back(std::move(entry));
    index_[key] = std::prev(order_.end());
    while (bytes_ > budget_ && order_.size() > 1) drop(order_.begin());
}

SeriesCache::Clock::duration SeriesCache::expire() {
    const Clock::time_point now = now_();
    while (!order_.empty() && now - order_.front().used >= idle_) drop(order_.begin());
    if (order_.empty()) return Clock::duration::zero();
    return order_.front().used + idle_ - now;
}

void SeriesCache::drop(std::list<Entry>::iterator it) {
    bytes_ -= it->bytes;
    index_.erase(it->key);
    order_.erase(it);
}

}  // namespace QNLib::HttpServer::Streamers
