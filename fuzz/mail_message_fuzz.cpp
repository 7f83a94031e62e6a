// Any subject, user name and body (split at the first two NUL bytes) give MIME text whose headers
// hold no bare CR or LF and end before the body, and whose text part decodes back to the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include <Poco/Net/MailMessage.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/PartHandler.h>
#include <Poco/StreamCopier.h>

#include "QNLib/Network/Mail/MailMessageText.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Every CR is followed by LF, every LF follows a CR, and each line after the first is a
// continuation (leading blank or tab) or a "Name: value" field.
void checkHeaders(std::string_view head) {
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r') check(i + 1 < head.size() && head[i + 1] == '\n');
        if (head[i] == '\n') check(i > 0 && head[i - 1] == '\r');
    }
    size_t start = 0;
    while (start < head.size()) {
        size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(start, end - start);
        if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
            const size_t colon = line.find(':');
            check(colon != std::string_view::npos && colon > 0);
            for (const char c : line.substr(0, colon)) check(c > 0x20 && c < 0x7F);
        }
        start = end + 2;
    }
}

class TextPart : public Poco::Net::PartHandler {
public:
    void handlePart(const Poco::Net::MessageHeader& header, std::istream& stream) override {
        std::string content;
        Poco::StreamCopier::copyToString(stream, content);
        if (header.get("Content-Type", "").rfind("text/plain", 0) == 0) {
            text = content;
            ++count;
        }
    }
    std::string text;
    int count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\0');
    const size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
    QNLib::Network::MailJob job;
    job.subject = std::string(input.substr(0, first));
    if (first != std::string_view::npos)
        job.userName = std::string(input.substr(first + 1, second - first - 1));
    if (second != std::string_view::npos) job.body = std::string(input.substr(second + 1));

    const std::string text = QNLib::Network::composeMailMessage(job, {});

    const size_t headEnd = text.find("\r\n\r\n");
    check(headEnd != std::string::npos);
    checkHeaders(std::string_view(text).substr(0, headEnd));

    std::istringstream in(text);
    Poco::Net::MailMessage parsed;
    TextPart part;
    parsed.read(in, part);
    check(part.count == 1);
    check(part.text == QNLib::Network::withCrLf(job.body));
    return 0;
}
