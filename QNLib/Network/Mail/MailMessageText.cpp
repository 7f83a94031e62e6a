// The mail's MIME message, the checks of the account fields and the scrubbing of error texts.
#include "QNLib/Network/Mail/MailMessageText.h"

#include <sstream>

#include <Poco/Base64Encoder.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Net/MailMessage.h>
#include <Poco/Net/MediaType.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartWriter.h>
#include <Poco/Timestamp.h>

namespace QNLib::Network {
namespace {

bool holdsLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

bool isAscii(std::string_view text) {
    for (const unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

void replaceAll(std::string& text, const std::string& what) {
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 3))
        text.replace(at, what.size(), "***");
}

}  // namespace

std::string headerSafe(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

std::string withCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string invalidMailParameters(const MailJob& job) {
    if (holdsLineBreakOrNul(job.server)) return "Invalid mail parameters: the server holds a line break";
    if (job.port < 1 || job.port > 65535) return "Invalid mail parameters: the port is not from 1 to 65535";
    if (holdsLineBreakOrNul(job.userName)) return "Invalid mail parameters: the user name holds a line break";
    if (holdsLineBreakOrNul(job.password)) return "Invalid mail parameters: the password holds a line break";
    return {};
}

std::string mailAddress(const MailJob& job) {
    return headerSafe(job.userName);
}

std::string quotedPrintable(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    constexpr size_t kMaxLine = 76;  // with the "=" of a soft line break
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    size_t column = 0;
    const auto put = [&](std::string_view piece) {
        if (column + piece.size() > kMaxLine - 1) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";
            column = 0;
            ++i;
            continue;
        }
        const bool lineEnds = i + 1 == text.size() || text.compare(i + 1, 2, "\r\n") == 0;
        const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnds);
        if (literal) {
            put(text.substr(i, 1));
        } else {
            const char encoded[3] = {'=', kHex[c >> 4], kHex[c & 0x0f]};
            put(std::string_view(encoded, 3));
        }
    }
    return out;
}

std::string composeMailMessage(const MailJob& job, const std::string& jpeg) {
    using Poco::Net::MailMessage;
    using Poco::Net::MessageHeader;
    const std::string address = mailAddress(job);
    const std::string boundary = Poco::Net::MultipartWriter::createBoundary();
    std::ostringstream out;
    MessageHeader head;
    head.set("Date",
             Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::RFC1123_FORMAT));
    Poco::Net::MediaType mixed("multipart", "mixed");
    mixed.setParameter("boundary", boundary);
    head.set(MailMessage::HEADER_CONTENT_TYPE, mixed.toString());
    head.set(MailMessage::HEADER_FROM, address);
    const std::string subject = headerSafe(job.subject);
    head.set(MailMessage::HEADER_SUBJECT,
             isAscii(subject) ? subject : MailMessage::encodeWord(subject, "UTF-8"));
    head.set(MailMessage::HEADER_TO, "<" + address + ">");
    head.set(MailMessage::HEADER_MIME_VERSION, "1.0");
    head.write(out);
    out << "\r\n";

    Poco::Net::MultipartWriter parts(out, boundary);
    MessageHeader textHead;
    Poco::Net::MediaType text("text", "plain");
    text.setParameter("charset", "UTF-8");
    textHead.set(MailMessage::HEADER_CONTENT_TYPE, text.toString());
    textHead.set(MailMessage::HEADER_CONTENT_TRANSFER_ENCODING, MailMessage::CTE_QUOTED_PRINTABLE);
    textHead.set(MailMessage::HEADER_CONTENT_DISPOSITION, "inline");
    parts.nextPart(textHead);
    parts.stream() << quotedPrintable(withCrLf(job.body));
    if (!jpeg.empty()) {
        MessageHeader pictureHead;
        pictureHead.set(MailMessage::HEADER_CONTENT_TYPE, "image/jpeg; name=image.jpg");
        pictureHead.set(MailMessage::HEADER_CONTENT_TRANSFER_ENCODING, MailMessage::CTE_BASE64);
        pictureHead.set(MailMessage::HEADER_CONTENT_DISPOSITION, "attachment");
        parts.nextPart(pictureHead);
        Poco::Base64Encoder encoder(parts.stream());
        encoder << jpeg;
        encoder.close();
    }
    parts.close();
    return out.str();
}

std::string jpegAttachment(const AutoVideoSample& picture, Codecs::Video::IEncoder& encoder) {
    if (!picture) return {};
    AutoVideoSample jpeg = picture;
    const int kind = picture->sampleType();
    if (kind == stRGB24 || kind == stRGB32 || kind == stGray) {
        AutoVideoSample encoded;
        if (encoder.encode(picture, encoded, 0.4) != 0 || !encoded || encoded->getWidth() == 0) return {};
        jpeg = encoded;
    }
    if (jpeg->sampleType() != stJPEG || jpeg->getSize() == 0) return {};
    return std::string(reinterpret_cast<const char*>(jpeg->getData()), static_cast<size_t>(jpeg->getSize()));
}

std::string base64Line(const std::string& text) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);
    encoder << text;
    encoder.close();
    return out.str();
}

std::string withoutPassword(std::string text, const std::string& password) {
    replaceAll(text, password);
    if (!password.empty()) replaceAll(text, base64Line(password));
    return text;
}

}  // namespace QNLib::Network
