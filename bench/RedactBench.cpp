// Secret redaction on typical log texts (a plain failure, a camera URL with credentials, an
// HTTP request, a JSON body) and on texts built to make a scanner go back and forth.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "QNLib/Util/Redact.h"

namespace {

const std::vector<std::string>& typicalTexts() {
    static const std::vector<std::string> texts = [] {
        std::string json = "{\"Id\": 3, \"Name\": \"Front door\", \"Address\": \"10.0.0.5\", \"Port\": 80, ";
        for (int i = 0; i < 20; ++i)
            json += "\"Param" + std::to_string(i) + "\": \"value " + std::to_string(i) + "\", ";
        json += "\"UserName\": \"admin\", \"Password\": \"s3cr\\\"et\"}";
        return std::vector<std::string>{
            "could not open file /var/lib/vistrel/qn_storage/qndb/events.sqlite",
            "http://admin:s3cret@10.0.0.5:8080/cgi-bin/snapshot.cgi?user=admin&pwd=s3cret&res=1",
            "GET /videostream.cgi HTTP/1.1\r\nAuthorization: Basic YWRtaW46czNjcmV0\r\nHost: "
            "10.0.0.5\r\n\r\n",
            json,
        };
    }();
    return texts;
}

void BM_RedactSecrets(benchmark::State& state) {
    const auto& texts = typicalTexts();
    size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& t : texts) {
            benchmark::DoNotOptimize(QNLib::redactSecrets(t));
            bytes += t.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RedactSecrets);

// One long text of repeated beginnings of forms that never complete: the time must grow with the
// length, not with its square.
void BM_RedactSecretsAdversarial(benchmark::State& state) {
    std::string text;
    const std::string unit = "<pass \"x ://a:b \"Password\\\\\\\" pwd%25 Authorization: ";
    while (text.size() < static_cast<size_t>(state.range(0))) text += unit;
    for (auto _ : state) benchmark::DoNotOptimize(QNLib::redactSecrets(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RedactSecretsAdversarial)->Range(1 << 10, 1 << 20);

}  // namespace
