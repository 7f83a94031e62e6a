#include "QNLib/HttpServer/CRUD/RecImageCRUD.h"

#include <unistd.h>

#include <vector>

#include "QNLib/HttpServer/CRUD/RecordedWindow.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Util/FileDescriptor.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::HttpServer::CRUD {

namespace RS = Recorder::Storage;

namespace {

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The sample's bytes from its file; false when the file is gone, changed or short.
bool readPicture(const RS::SampleRefSeries& series, const RS::SampleRef& ref, std::vector<uint8_t>& out) {
    if (ref.file >= series.files.size()) return false;
    Util::FileDescriptor fd(RS::openRecordedFile(series.files[ref.file]));
    if (fd.get() < 0) return false;
    out.resize(ref.size);
    return RS::readRecordedBytes(fd.get(), ref.offset, out.data(), out.size()) == 0;
}

}  // namespace

std::shared_ptr<RecImageCRUD> RecImageCRUD::create(std::shared_ptr<boost::asio::io_context> loop,
                                                   Settings settings) {
    return std::shared_ptr<RecImageCRUD>(new RecImageCRUD(std::move(loop), std::move(settings)));
}

RecImageCRUD::RecImageCRUD(std::shared_ptr<boost::asio::io_context> loop, Settings settings)
    : loop_(loop),
      reader_(Streamers::WorkerThread::create(loop)),
      readings_(reader_),
      cache_(settings.cacheBytes, settings.idle, std::move(settings.now)),
      expiry_(*loop) {}

RecImageCRUD::~RecImageCRUD() = default;

std::string RecImageCRUD::downloadName(double reftime) {
    std::string name = Util::ReftimeTo3339Z(reftime) + ".jpg";
    for (char& c : name)
        if (c == ':') c = '_';
    return name;
}

std::string RecImageCRUD::infoJson(const RS::SampleRefSeries& series, int32_t index) {
    const std::vector<RS::SampleRef>& refs = series.refs;
    if (index < 0 || static_cast<size_t>(index) >= refs.size()) return {};
    const std::string count = quoted(std::to_string(refs.size()));
    std::string body = "{\"index\":" + quoted(std::to_string(index)) +
                       ",\"time\":" + quoted(Util::ReftimeTo3339Z(refs[static_cast<size_t>(index)].time)) +
                       ",\"starttime\":" + quoted(Util::ReftimeTo3339Z(refs.front().time)) +
                       ",\"lasttime\":" + quoted(Util::ReftimeTo3339Z(refs.back().time)) +
                       ",\"lastindex\":" + count;
    if (refs.front().type == stH264) return body + ",\"codec\":\"H264\"}";
    body += ",\"endindex\":" + count + ",\"timestamps\":[";
    for (size_t i = 0; i < refs.size(); ++i) {
        if (i > 0) body += ',';
        body += quoted(Util::ReftimeTo3339Z(refs[i].time));
    }
    return body + "]}";
}

void RecImageCRUD::get(const Request& request, const std::shared_ptr<Responder>& responder,
                       const std::string& id) {
    WindowQuery window;
    if (!readWindowQuery(request, responder, id, kDefaultDuration, kMaxDuration, window)) return;
    const QueryValues& query = request.queryParams;
    Ask ask;
    ask.responder = responder;
    ask.index = getQueryValue<int32_t>(query, "index", 0);
    ask.download = getQueryValue<int32_t>(query, "download", 0) != 0;
    ask.info = query.contains("info") && getQueryValue<int32_t>(query, "info") != 0;

    // The id as written: "+3" and "3" are two series.
    const std::string key = id + window.start + durationKeyText(window.duration);
    if (Streamers::SeriesPtr series = cache_.find(key)) {
        answer(series, ask);
        return;
    }
    readings_.read(key, recordedWindow(window.camera, window.start, window.duration), nullptr,
                   [weak = weak_from_this(), key, ask](const Streamers::SeriesPtr& series) {
                       auto self = weak.lock();
                       if (!self) return;
                       if (!self->cache_.find(key)) self->cache_.insert(key, series);
                       self->armExpiry(self->cache_.expire());
                       self->answer(series, ask);
                   });
}

void RecImageCRUD::answer(const Streamers::SeriesPtr& series, const Ask& ask) {
    const std::vector<RS::SampleRef>& refs = series->refs;
    const bool inside = ask.index >= 0 && static_cast<size_t>(ask.index) < refs.size();
    if (ask.info) {
        if (!inside) {
            ask.responder->sendError("invalid image index");
            return;
        }
        ask.responder->sendJsonString(infoJson(*series, ask.index));
        return;
    }
    if (!inside) {
        ask.responder->sendEmptyJpeg();
        return;
    }
    const RS::SampleRef ref = refs[static_cast<size_t>(ask.index)];
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    auto ok = std::make_shared<bool>(false);
    reader_->post([series, ref, bytes, ok] { *ok = readPicture(*series, ref, *bytes); },
                  [ask, ref, bytes, ok] {
                      if (!*ok) {
                          // Removed or rewritten since the series was read.
                          ask.responder->sendEmptyJpeg();
                          return;
                      }
                      ask.responder->sendJpeg(bytes->data(), static_cast<uint32_t>(bytes->size()),
                                              ask.download ? downloadName(ref.time) : std::string());
                  });
}

void RecImageCRUD::armExpiry(Clock::duration after) {
    if (expiryArmed_ || after <= Clock::duration::zero()) return;
    expiryArmed_ = true;
    expiry_.expires_after(after);
    expiry_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (!self || error) return;
        self->expiryArmed_ = false;
        self->armExpiry(self->cache_.expire());
    });
}

}  // namespace QNLib::HttpServer::CRUD
