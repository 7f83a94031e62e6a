// What a log line below the level costs its caller: an RTSP request logged at the debug level
// while the level is info, beside syslog(3) dropping a LOG_DEBUG line that its mask leaves out
// (both check the level before they format anything).
#include <benchmark/benchmark.h>
#include <syslog.h>

#include <string>

#include "QNLib/Util/Log.h"
#include "QNLib/Util/Logger.h"

namespace {

const std::string& request() {
    static const std::string text =
        "DESCRIBE rtsp://10.0.0.5:554/stream1 RTSP/1.0\r\nCSeq: 3\r\nAccept: application/sdp\r\n"
        "Authorization: Basic YWRtaW46czNjcmV0\r\nUser-Agent: Vistrel\r\n\r\n";
    return text;
}

void BM_LineBelowTheLevel(benchmark::State& state) {
    QNLib::Logger::setLevel(QNLib::LogLevel::Info);
    for (auto _ : state) QNLib::logDebug(__FILE__, __LINE__, "10.0.0.5:554", request());
}
BENCHMARK(BM_LineBelowTheLevel);

void BM_LineBelowTheLevel_Peer(benchmark::State& state) {
    setlogmask(LOG_UPTO(LOG_INFO));
    for (auto _ : state) syslog(LOG_DEBUG, "%s + %s", "10.0.0.5:554", request().c_str());
}
BENCHMARK(BM_LineBelowTheLevel_Peer);

}  // namespace
