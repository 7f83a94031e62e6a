// GET /qnnvr/video/export/<camera id>: a window of a camera's recordings ("start", "duration")
// as one MP4 file with a subtitle track of each frame's local time, or with "info" the span that
// file covers, optionally as an attachment ("download"). The window's series of references is read
// on the handler's reader thread and the file streamed from it (VideoExportStreamer); the three
// most recent series stay, so that an info request and the download after it read once.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "QNLib/HttpServer/CRUD/BaseCrud.h"
#include "QNLib/HttpServer/Streamers/RecordedSeries.h"
#include "QNLib/HttpServer/Streamers/VideoExportStreamer.h"

namespace QNLib::HttpServer::CRUD {

class VideoExportCRUD : public BaseCrud, public std::enable_shared_from_this<VideoExportCRUD> {
public:
    static constexpr double kDefaultDuration = 60;
    static constexpr double kMaxDuration = 7200;
    static constexpr size_t kCachedSeries = 3;

    // loop: the service thread's. Made only through create (replies find the handler by a weak
    // reference). settings.limitBytes: the largest file (the newest samples are cut to fit).
    static std::shared_ptr<VideoExportCRUD> create(std::shared_ptr<boost::asio::io_context> loop,
                                                   Streamers::VideoExportStreamer::Settings settings = {});
    ~VideoExportCRUD() override;

    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

    // The start text with ":" as "_" and anything but [A-Za-z0-9._+-] as "_", then ".mp4".
    static std::string attachmentName(const std::string& start);

    // Exports being sent, and the most bytes one of them had queued on its connection (a test
    // reads both).
    size_t activeExports() const { return active_.size(); }
    size_t mostQueuedBytes() const { return mostQueued_; }

private:
    VideoExportCRUD(std::shared_ptr<boost::asio::io_context> loop,
                    Streamers::VideoExportStreamer::Settings settings);
    void send(const std::string& key, const Streamers::SeriesWindow& window,
              const Streamers::SeriesPtr& series, const std::shared_ptr<Responder>& responder, bool info,
              const std::string& name);
    Streamers::SeriesPtr cached(const std::string& key) const;
    void remember(const std::string& key, const Streamers::SeriesPtr& series);

    std::shared_ptr<Streamers::WorkerThread> reader_;
    Streamers::SeriesReadings readings_;
    Streamers::VideoExportStreamer::Settings settings_;
    // Oldest first; one series may stand in it more than once.
    std::deque<std::pair<Streamers::SeriesPtr, std::string>> cache_;
    std::set<std::shared_ptr<Streamers::VideoExportStreamer>> active_;
    size_t mostQueued_ = 0;
};

}  // namespace QNLib::HttpServer::CRUD
