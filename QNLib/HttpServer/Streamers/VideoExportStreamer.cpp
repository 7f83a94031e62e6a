#include "QNLib/HttpServer/Streamers/VideoExportStreamer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/QuickTime/ISubtitleWriter.h"
#include "QNLib/Util/ByteOrder.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::HttpServer::Streamers {

namespace RS = Recorder::Storage;

void VideoExportStreamer::dropUntilKeyFrame(RS::SampleRefSeries& series) {
    // Audio before the first key frame stays (the writer leaves out what precedes the first
    // picture); non-key units do not, even after audio.
    bool keyTaken = false;
    size_t kept = 0;
    for (const RS::SampleRef& ref : series.refs) {
        if (ref.type == stH264 && !keyTaken) {
            if (!ref.has(RS::SampleRef::kKeyFrame)) continue;
            keyTaken = true;
        }
        series.refs[kept++] = ref;
    }
    series.refs.resize(kept);
    series.refs.shrink_to_fit();
}

std::string VideoExportStreamer::infoJson(const RS::SampleRefSeries& series) {
    if (series.refs.empty()) return {};
    return "{\"start\":\"" + Util::Time(series.refs.front().time).to3339Z() + "\",\"end\":\"" +
           Util::Time(series.refs.back().time).to3339Z() + "\"}";
}

void VideoExportStreamer::Descriptors::describe(size_t index, QuickTime::SampleDescriptor& out) const {
    const RS::SampleRef& ref = series_.refs[index];
    out.time = ref.time;
    out.size = ref.size;
    out.type = ref.type;
    out.width = ref.width;
    out.height = ref.height;
    out.flags = ref.flags;  // the same bits
    if (ref.type == stH264 && ref.file < series_.files.size()) {
        out.mediaType = series_.files[ref.file].mediaType;
    } else {
        out.mediaType = MediaTypePtr();
    }
}

static_assert(RS::SampleRef::kKeyFrame == QuickTime::SampleDescriptor::kKeyFrame &&
              RS::SampleRef::kVcl == QuickTime::SampleDescriptor::kVcl &&
              RS::SampleRef::kStartsAfterVcl == QuickTime::SampleDescriptor::kStartsAfterVcl &&
              RS::SampleRef::kBSlice == QuickTime::SampleDescriptor::kBSlice);

VideoExportStreamer::VideoExportStreamer(std::shared_ptr<WorkerThread> reader,
                                         std::shared_ptr<Responder> responder, SeriesPtr series,
                                         std::function<SeriesPtr()> readAgain,
                                         std::function<void(const SeriesPtr&)> onReadAgain,
                                         std::shared_ptr<ISubtitleWriter> subtitles, Settings settings)
    : reader_(std::move(reader)),
      responder_(std::move(responder)),
      series_(std::move(series)),
      readAgain_(std::move(readAgain)),
      onReadAgain_(std::move(onReadAgain)),
      subtitles_(std::move(subtitles)),
      settings_(settings) {}

VideoExportStreamer::~VideoExportStreamer() {
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
}

void VideoExportStreamer::send(bool info, const std::string& attachmentName, std::function<void()> done) {
    info_ = info;
    name_ = attachmentName;
    done_ = std::move(done);
    auto self = shared_from_this();
    reader_->post([self] { self->prepare(); }, [self] { self->begin(); });
}

void VideoExportStreamer::prepare() {
    for (int attempt = 0;; ++attempt) {
        QuickTime::QtFileFormat format;
        format.setSubtitleWriter(subtitles_.get());
        fit_ = format.countSamplesThatFit(Descriptors(*series_, series_->refs.size()), settings_.limitBytes);
        if (fit_ == 0 || info_) return;
        if (format.layoutStream(Descriptors(*series_, fit_), layout_) != 0) {
            fit_ = 0;
            return;
        }
        fds_.assign(series_->files.size(), -1);
        bool opened = true;
        for (size_t i = 0; i < fit_ && opened; ++i) {
            const RS::SampleRef& ref = series_->refs[i];
            if (fds_[ref.file] >= 0) continue;
            fds_[ref.file] = RS::openRecordedFile(series_->files[ref.file]);
            opened = fds_[ref.file] >= 0;
        }
        if (opened) return;
        for (int& fd : fds_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        layout_ = QuickTime::StreamLayout();
        if (attempt > 0 || !readAgain_) {
            fit_ = 0;
            return;
        }
        // A file was removed or rewritten since the series was read: read the window again.
        series_ = readAgain_();
        reread_ = true;
    }
}

void VideoExportStreamer::begin() {
    if (reread_ && onReadAgain_) onReadAgain_(series_);
    if (fit_ == 0) {
        // Nothing to write: the client sees the connection close without a reply.
        responder_->close();
        finish();
        return;
    }
    if (info_) {
        responder_->sendJsonString(infoJson(*series_));
        finish();
        return;
    }
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
                       std::to_string(layout_.info.fileSize) + "\r\n";
    if (!name_.empty()) head += "Content-Disposition: attachment; filename=" + name_ + "\r\n";
    head += "\r\n";
    responder_->sendChunk(head);
    responder_->sendChunk(layout_.head.data(), layout_.head.size());
    layout_.head = std::vector<uint8_t>();
    std::weak_ptr<VideoExportStreamer> weak = weak_from_this();
    hooked_ = true;  // a connection that is closed already answers at once
    hooked_ = responder_->connection()->setWrittenHandler([weak](size_t, bool closed) {
        auto self = weak.lock();
        if (!self) return;
        if (closed) {
            self->finish();
        } else {
            self->pump();
        }
    });
    pump();
}

void VideoExportStreamer::pump() {
    if (finished_ || reading_ || closing_) return;
    const std::shared_ptr<IConnection>& connection = responder_->connection();
    if (connection->isClosed()) {
        finish();
        return;
    }
    const std::vector<QuickTime::PayloadPiece>& pieces = layout_.pieces;
    if (next_ >= pieces.size()) {
        closing_ = true;
        responder_->close();  // once the queue is written; the handler hears of it
        if (!hooked_) finish();
        return;
    }
    if (hooked_ && connection->sendQueueBytes() + settings_.pieceBytes > settings_.aheadBytes) return;
    size_t last = next_;
    size_t bytes = 0;
    while (last < pieces.size() && (last == next_ || bytes + pieces[last].size <= settings_.pieceBytes))
        bytes += pieces[last++].size;
    reading_ = true;
    // One buffer for every piece: one read is under way at a time, and the connection copies
    // what it is handed.
    auto buffer = std::shared_ptr<std::vector<uint8_t>>(shared_from_this(), &buffer_);
    auto ok = std::make_shared<bool>(false);
    auto self = shared_from_this();
    reader_->post([self, first = next_, last, buffer, ok] { self->readNext(first, last, *buffer, *ok); },
                  [self, last, buffer, ok] {
                      self->reading_ = false;
                      if (self->finished_) {
                          self->release();
                          return;
                      }
                      if (!*ok) {
                          // A short reply rather than wrong bytes.
                          self->closing_ = true;
                          self->responder_->close();
                          if (!self->hooked_) self->finish();
                          return;
                      }
                      self->next_ = last;
                      if (self->responder_->sendChunk(buffer->data(), buffer->size())) {
                          self->finish();
                          return;
                      }
                      self->mostQueued_ =
                          std::max(self->mostQueued_, self->responder_->connection()->sendQueueBytes());
                      self->pump();
                  });
}

void VideoExportStreamer::readNext(size_t first, size_t last, std::vector<uint8_t>& out, bool& ok) const {
    ok = false;
    const std::vector<QuickTime::PayloadPiece>& pieces = layout_.pieces;
    size_t total = 0;
    for (size_t i = first; i < last; ++i) total += pieces[i].size;
    out.resize(total);
    // Where a sample piece's bytes lie in its file, its length field's room included; false for
    // any other piece, or one that does not match its reference.
    auto source = [&](size_t i, uint64_t& at) {
        const QuickTime::PayloadPiece& piece = pieces[i];
        if (piece.kind != QuickTime::PayloadPiece::kSample) return false;
        const RS::SampleRef& ref = series_->refs[piece.index];
        if (ref.size + piece.lengthBytes != piece.size || fds_[ref.file] < 0 ||
            ref.offset < piece.lengthBytes)
            return false;
        at = ref.offset - piece.lengthBytes;
        return true;
    };
    // A run of sample pieces whose bytes follow each other in one file (NAL units with their
    // 4-byte lengths, as the recordings store them) is read in one call into their places, the
    // other pieces (the subtitles between them) written meanwhile; the lengths are then written
    // over with the references' sizes.
    std::vector<iovec> run;
    std::vector<size_t> runPieces;
    std::vector<uint8_t*> slots;  // where each of the run's pieces goes (the read consumes run)
    uint8_t* p = out.data();
    for (size_t i = first; i < last;) {
        const QuickTime::PayloadPiece& piece = pieces[i];
        if (piece.kind != QuickTime::PayloadPiece::kSample) {
            layout_.writePiece(piece, nullptr, p);
            p += piece.size;
            ++i;
            continue;
        }
        uint64_t at = 0;
        if (!source(i, at)) {
            logErrorCode(__FILE__, __LINE__, "export piece does not match its reference",
                         static_cast<int>(i));
            return;
        }
        const uint32_t file = series_->refs[piece.index].file;
        run.clear();
        runPieces.clear();
        slots.clear();
        uint64_t end = at;
        size_t j = i;
        uint8_t* q = p;
        for (; j < last && run.size() < kMaxRunPieces; ++j) {
            const QuickTime::PayloadPiece& next = pieces[j];
            uint64_t from = 0;
            if (next.kind != QuickTime::PayloadPiece::kSample) {
                layout_.writePiece(next, nullptr, q);
            } else if (source(j, from) && from == end && series_->refs[next.index].file == file) {
                run.push_back(iovec{q, next.size});
                runPieces.push_back(j);
                slots.push_back(q);
                end += next.size;
            } else {
                break;
            }
            q += next.size;
        }
        // The pieces after the run's last sample are written again with the next run.
        const size_t after = runPieces.back() + 1;
        if (RS::readRecordedRanges(fds_[file], at, run.data(), run.size()) != 0) return;
        for (size_t k = 0; k < runPieces.size(); ++k) {
            const QuickTime::PayloadPiece& done = pieces[runPieces[k]];
            if (done.lengthBytes == 4) Util::writeBe32(slots[k], series_->refs[done.index].size);
        }
        p = slots.back() + pieces[runPieces.back()].size;
        i = after;
    }
    ok = true;
}

void VideoExportStreamer::finish() {
    if (finished_) return;
    finished_ = true;
    if (hooked_ && responder_) responder_->connection()->setWrittenHandler(nullptr);
    responder_.reset();
    // A read under way still uses the descriptors and the layout: its end releases them.
    if (!reading_) release();
    if (auto done = std::move(done_)) done();
}

void VideoExportStreamer::release() {
    for (int& fd : fds_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    layout_ = QuickTime::StreamLayout();
    series_.reset();
}

}  // namespace QNLib::HttpServer::Streamers
