// What a mail job turns into on the wire, apart from the SMTP exchange: the checks of its account
// fields, the MIME message, its picture as JPEG, and the scrubbing of error texts.
#pragma once

#include <string>
#include <string_view>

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

// The address a job's mail comes from and goes to: the user name, header-safe.
std::string mailAddress(const MailJob& job);

// The message of a job as it goes after DATA, before the transport's dot-stuffing: sender and one
// recipient the mail address, the subject (RFC 2047 encoded when it is not ASCII), a
// multipart/mixed body of the text as quoted-printable plain text with CR LF line ends and jpeg,
// when not empty, attached as "image.jpg" in Base64.
std::string composeMailMessage(const MailJob& job, const std::string& jpeg);

// Quoted-printable (RFC 2045) of text whose line breaks are CR LF: those stay line breaks, blanks
// and tabs at the end of a line (and of the text) are encoded, so a decoder that strips trailing
// white space keeps them, and no line is longer than 76 characters.
std::string quotedPrintable(std::string_view text);

// The JPEG bytes to attach for a job's picture: a JPEG as it is, an RGB24, RGB32 or gray picture
// encoded at quality 0.4; empty for anything else or when the encoder fails.
std::string jpegAttachment(const AutoVideoSample& picture, Codecs::Video::IEncoder& encoder);

// Standard Base64 of text on one line, as AUTH LOGIN sends its answers.
std::string base64Line(const std::string& text);

// text with the password, as given and in Base64 (as AUTH LOGIN sends it), replaced by "***".
std::string withoutPassword(std::string text, const std::string& password);

}  // namespace QNLib::Network
