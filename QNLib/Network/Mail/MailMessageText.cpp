// The mail's MIME message, the checks of the account fields and the scrubbing of error texts.
#include "QNLib/Network/Mail/MailMessageText.h"

#include <sstream>

#include <Poco/Base64Encoder.h>
#include <Poco/Net/MailRecipient.h>
#include <Poco/Net/MediaType.h>
#include <Poco/Net/StringPartSource.h>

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

void composeMailMessage(const MailJob& job, const std::string& jpeg, Poco::Net::MailMessage& message) {
    using Poco::Net::MailMessage;
    const std::string address = headerSafe(job.userName);
    message.setSender(address);
    message.addRecipient(Poco::Net::MailRecipient(Poco::Net::MailRecipient::PRIMARY_RECIPIENT, address));
    const std::string subject = headerSafe(job.subject);
    message.setSubject(isAscii(subject) ? subject : MailMessage::encodeWord(subject, "UTF-8"));
    Poco::Net::MediaType text("text", "plain");
    text.setParameter("charset", "UTF-8");
    message.addContent(new Poco::Net::StringPartSource(withCrLf(job.body), text.toString()),
                       MailMessage::ENCODING_QUOTED_PRINTABLE);
    if (!jpeg.empty())
        message.addAttachment("image.jpg", new Poco::Net::StringPartSource(jpeg, "image/jpeg"),
                              MailMessage::ENCODING_BASE64);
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
