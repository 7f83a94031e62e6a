// What a mail job turns into on the wire, apart from the SMTP exchange: the checks of its account
// fields, the MIME message, its picture as JPEG, and the scrubbing of error texts.
#pragma once

#include <string>
#include <string_view>

#include <Poco/Net/MailMessage.h>

#include "QNLib/Codecs/Video/IEncoder.h"
#include "QNLib/Network/Mail/MailJob.h"

namespace QNLib::Network {

// Control characters (below 0x20, and 0x7F) become blanks, so a text cannot end a header line.
std::string headerSafe(std::string_view text);

// Every line end (CR LF, a lone CR, a lone LF) becomes CR LF.
std::string withCrLf(std::string_view text);

// Empty when the job's server, port, user name and password can go into SMTP commands as they
// are; otherwise the reason, naming the field but never its value.
std::string invalidMailParameters(const MailJob& job);

// The message of a job: sender and one recipient the user name, the subject (RFC 2047 encoded
// when it is not ASCII), the body as quoted-printable plain text with CR LF line ends, and jpeg,
// when not empty, attached as "image.jpg".
void composeMailMessage(const MailJob& job, const std::string& jpeg, Poco::Net::MailMessage& message);

// The JPEG bytes to attach for a job's picture: a JPEG as it is, an RGB24, RGB32 or gray picture
// encoded at quality 0.4; empty for anything else or when the encoder fails.
std::string jpegAttachment(const AutoVideoSample& picture, Codecs::Video::IEncoder& encoder);

// Standard Base64 of text on one line, as AUTH LOGIN sends its answers.
std::string base64Line(const std::string& text);

// text with the password, as given and in Base64 (as AUTH LOGIN sends it), replaced by "***".
std::string withoutPassword(std::string text, const std::string& password);

}  // namespace QNLib::Network
