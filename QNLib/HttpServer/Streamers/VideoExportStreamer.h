// One export reply: a series of recorded references written as one MP4 file without building it
// in memory. On the reader thread the file is laid out from the references (cut to the byte limit)
// and every source file is opened; then the service thread writes the reply head and the file's
// head, and the payload follows in pieces of about a megabyte read on the reader thread, never
// more than a few megabytes ahead of the socket: the connection reports each written piece.
// Open descriptors keep files that clean-up removes meanwhile readable; a read error closes the
// connection, so the client sees a short reply and never wrong bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/HttpServer/Streamers/RecordedSeries.h"
#include "QNLib/HttpServer/Streamers/WorkerThread.h"
#include "QNLib/QuickTime/QtFileFormat.h"

namespace QNLib {
class ISubtitleWriter;
}

namespace QNLib::HttpServer {
class Responder;
}

namespace QNLib::HttpServer::Streamers {

class VideoExportStreamer : public std::enable_shared_from_this<VideoExportStreamer> {
public:
    struct Settings {
        int64_t limitBytes = 1'000'000'000;  // the newest samples are left out until the file fits
        size_t pieceBytes = 1u << 20;        // read at a time
        size_t aheadBytes = 4u << 20;  // queued on the connection at most (one piece more for a large sample)
    };

    // The references, in order: the export's drop rule (H.264 units before the first key frame
    // are left out) applied to a series.
    static void dropUntilKeyFrame(Recorder::Storage::SampleRefSeries& series);

    // {"start":"T0","end":"TN"}: the first and the last reference's times.
    static std::string infoJson(const Recorder::Storage::SampleRefSeries& series);

    // The series' first count references as the movie writer's descriptors.
    class Descriptors : public QuickTime::SampleDescriptors {
    public:
        Descriptors(const Recorder::Storage::SampleRefSeries& series, size_t count)
            : series_(series), count_(count) {}
        size_t count() const override { return count_; }
        void describe(size_t index, QuickTime::SampleDescriptor& out) const override;

    private:
        const Recorder::Storage::SampleRefSeries& series_;
        size_t count_;
    };

    // readAgain: reads the window again on the reader thread (a source file changed since the
    // series was read); onReadAgain gets the new series on the service thread. subtitles is used
    // on the reader thread only.
    VideoExportStreamer(std::shared_ptr<WorkerThread> reader, std::shared_ptr<Responder> responder,
                        SeriesPtr series, std::function<SeriesPtr()> readAgain,
                        std::function<void(const SeriesPtr&)> onReadAgain,
                        std::shared_ptr<ISubtitleWriter> subtitles, Settings settings);
    ~VideoExportStreamer();

    // Starts the reply: with info the series' span as JSON, else the file with the attachment
    // name (none when empty). Nothing writable answers nothing; the connection closes either way.
    // done runs once the streamer is finished with the connection. Service thread.
    void send(bool info, const std::string& attachmentName, std::function<void()> done);

    // The most bytes the connection held queued right after a piece was handed to it.
    size_t mostQueuedBytes() const { return mostQueued_; }

private:
    // The most pieces read in one call (the system's limit of ranges for one read).
    static constexpr size_t kMaxRunPieces = 1024;

    void prepare();  // reader thread
    void begin();
    void pump();
    void readNext(size_t first, size_t last, std::vector<uint8_t>& out, bool& ok) const;  // reader thread
    void finish();
    void release();

    std::shared_ptr<WorkerThread> reader_;
    std::shared_ptr<Responder> responder_;
    SeriesPtr series_;
    std::function<SeriesPtr()> readAgain_;
    std::function<void(const SeriesPtr&)> onReadAgain_;
    std::shared_ptr<ISubtitleWriter> subtitles_;
    Settings settings_;
    bool info_ = false;
    std::string name_;
    std::function<void()> done_;

    // Made on the reader thread before begin, read-only afterwards.
    bool reread_ = false;
    size_t fit_ = 0;  // the references the file holds
    QuickTime::StreamLayout layout_;
    std::vector<int> fds_;  // per file of the series; -1 for files no piece needs

    std::vector<uint8_t> buffer_;  // the piece being read and sent
    size_t next_ = 0;              // the first piece not yet read
    size_t mostQueued_ = 0;
    bool reading_ = false;
    bool hooked_ = false;   // the connection reports written pieces
    bool closing_ = false;  // everything is queued, or a read failed
    bool finished_ = false;
};

}  // namespace QNLib::HttpServer::Streamers
