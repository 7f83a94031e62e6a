// The RTSP client: request texts and reply readers (RtspParser), the reply framing shared with the
// interleaved reader, and the control exchange over the TCP loader (RtspSocket).
#include "QNLib/Network/RTP/QNRtspSocket.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "QNLib/Container/QNString.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/Client/UrlLoader/HttpAuthentication.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::Network {

namespace {

// Upper bound for the port of a media line; port 0 passes as well, which is what many session
// descriptions carry when the port is left to SETUP.
constexpr int kMaxPort = 65535;
// RTP payload types are seven bits wide, so 127 is the largest that a media or rtpmap line can
// name.
constexpr int kMaxPayloadType = 127;

// A fixed set of characters, independent of the locale; char values that are negative can be
// compared as they are, where std::isspace would need a cast first.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Tokens separated by runs of white space.
std::vector<std::string_view> tokens(std::string_view text) {
    // The views point into the caller's text and own nothing, so that text has to outlive the
    // result.
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        // Blanks at the end of the text leave i equal to start, and no empty token is stored for
        // them: " video 0 " gives "video" and "0".
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// A decimal number of digits only, at most limit; false on anything else, overflow included.
template <class Number>
bool readBoundedNumber(std::string_view text, Number limit, Number& value) {
    if (text.empty()) return false;
    // The digit check comes first because std::from_chars would accept a leading minus for a
    // signed Number.
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    Number v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // With a limit of 65535, "65535" passes and "65536" fails here; a number too large for the
    // type itself arrives as an error code. The caller's value is written after this check, so a
    // failed read leaves it unchanged.
    if (ec != std::errc{} || end != text.data() + text.size() || v > limit) return false;
    value = v;
    return true;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Lines split at CR and at LF, the empty ones kept (as the reply readers expect).
std::vector<std::string> splitAtLineBreaks(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // The rest after the last break is a line too, even when empty, so the result has at least one
    // element: "a\r\nb" gives "a", "" and "b", and "" gives one empty line.
    lines.emplace_back(text.substr(start));
    return lines;
}

// The reply lines for a log line, without the empty ones that CR LF pairs leave.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        if (line.empty()) continue;
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// "rtpmap:96 H264/90000" for payload type 96: the attribute name, the number, then no digit.
bool attributeForPayload(std::string_view value, std::string_view name, int payloadType) {
    if (!startsWith(value, name)) return false;
    const std::string number = std::to_string(payloadType);
    value.remove_prefix(name.size());
    if (!startsWith(value, number)) return false;
    value.remove_prefix(number.size());
    // The next character decides whether the number ended. For payload type 9, "rtpmap:96
    // H264/90000" matches as far as "rtpmap:9", and the 6 that follows rejects it.
    return value.empty() || value.front() < '0' || value.front() > '9';
}

// The request as logged: an Authorization value never reaches a log line.
std::string withoutAuthorization(const std::string& request) {
    // The comparison below ignores case and is made for the start of each line, so the field is
    // found wherever it stands among the headers.
    static constexpr std::string_view kField = "Authorization:";
    std::string out;
    size_t start = 0;
    while (start < request.size()) {
        size_t end = request.find('\n', start);
        // The end lies behind the LF, so a copied line keeps its own line break; a last line
        // without LF runs to the end of the request.
        end = end == std::string::npos ? request.size() : end + 1;
        const std::string_view line(request.data() + start, end - start);
        // The length test has to come before std::equal, which reads as many characters from the
        // line as the field name has.
        if (line.size() >= kField.size() &&
            std::equal(kField.begin(), kField.end(), line.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            std::string_view rest = line.substr(kField.size());
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            // The scheme word stays readable and the rest of the line is replaced: "Authorization:
            // Basic abc" is logged as "Authorization: Basic ***".
            const size_t scheme = rest.find_first_of(" \r\n");
            out += "Authorization: ";
            out += rest.substr(0, scheme == std::string_view::npos ? rest.size() : scheme);
            out += " ***\r\n";
        } else {
            out += line;
        }
        start = end;
    }
    return out;
}

// The status of a reply as its status line gives it after the version ("404 Not Found").
std::string statusText(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (!startsWith(line, "RTSP/1.0")) continue;
        // "RTSP/1.0" has eight characters; what follows it, less the leading blanks, is the code
        // with its phrase.
        std::string_view rest = std::string_view(line).substr(8);
        while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
        return std::string(rest);
    }
    return "no status";
}

// Header names are compared this way because RTSP treats them as case-insensitive: "Public:" and
// "PUBLIC:" both match "public:".
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The methods a reply's "Public:" header lists, upper-case.
std::vector<std::string> publicMethods(const std::vector<std::string>& lines) {
    std::vector<std::string> methods;
    for (const std::string& line : lines) {
        if (!startsWithNoCase(line, "public:")) continue;
        std::string method;
        for (const char c : std::string_view(line).substr(7)) {
            // Comma and blank both end a name, and the empty name between the two is skipped:
            // "Public: OPTIONS, get_parameter" yields "OPTIONS" and "GET_PARAMETER". Several such
            // headers add to one list.
            if (c == ',' || isBlank(c)) {
                if (!method.empty()) methods.push_back(method);
                method.clear();
            } else {
                method += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        if (!method.empty()) methods.push_back(method);
    }
    return methods;
}

}  // namespace

// ---- RtspParser: request texts ----

std::string RtspParser::cseqHeader() {
    // Each call uses up a number, so a request text must call this once. A request repeated with
    // credentials is built anew and therefore goes out under a new number.
    return "CSeq: " + std::to_string(cseg_++) + "\r\n";
}

// A digest header takes precedence and is inserted unchanged, so it must bring its own line end.
// Without one, credentials that are set give a Basic header; if neither is there the result is
// empty and the request simply has no such line.
std::string RtspParser::authorizationHeader(const Credentials& credentials, const std::string& digestHeader) {
    if (!digestHeader.empty()) return digestHeader;
    if (!credentials.isSet()) return {};
    return "Authorization: Basic " + String::base64Encode(credentials.user + ":" + credentials.passw) +
           "\r\n";
}

std::string RtspParser::trackUrl(const std::string& control) const {
    if (control.find("://") != std::string::npos) return control;
    return query_ + "/" + control;
}

// Ends with the blank line that closes the request, so it has to be the last part appended. For
// UDP the pair is the RTP port and the one after it for RTCP: 20002 gives
// "client_port=20002-20003". Any other transport type is written as interleaved, and clientPort is
// then ignored.
std::string RtspParser::transportLine(int clientPort, const char* interleavedChannels) const {
    if (transportType_ == kTransportUdp)
        return "Transport: RTP/AVP;unicast;client_port=" + std::to_string(clientPort) + "-" +
               std::to_string(clientPort + 1) + "\r\n\r\n";
    return std::string("Transport: RTP/AVP/TCP;unicast;interleaved=") + interleavedChannels + "\r\n\r\n";
}

std::string RtspParser::createOptionsRequest(const Credentials& credentials,
                                             const std::string& digestHeader) {
    std::string text = "OPTIONS " + query_ + " RTSP/1.0\r\n" + cseqHeader();
    return text + authorizationHeader(credentials, digestHeader) + "\r\n";
}

std::string RtspParser::createDescribeRequest(const Credentials& credentials,
                                              const std::string& digestHeader) {
    std::string text = "DESCRIBE " + query_ + " RTSP/1.0\r\n" + cseqHeader();
    return text + authorizationHeader(credentials, digestHeader) + "Accept: application/sdp\r\n\r\n";
}

// Carries no Session header, since the reply to this request is what first supplies the id. Video
// takes the interleaved channels 0 and 1.
std::string RtspParser::createSetupRequest(int clientPort, const Credentials& credentials,
                                           const std::string& digestHeader) {
    std::string text = "SETUP " + trackUrl(setupQuery_) + " RTSP/1.0\r\n" + cseqHeader();
    return text + authorizationHeader(credentials, digestHeader) + transportLine(clientPort, "0-1");
}

// Names the session that the video SETUP opened, so that the server adds the track to it and one
// PLAY starts both; session_ must have been read before. The channels 2 and 3 keep the sound apart
// from the video's 0 and 1 on the shared connection.
std::string RtspParser::createSetupAudioRequest(int clientPort, const Credentials& credentials,
                                                const std::string& digestHeader) {
    std::string text = "SETUP " + trackUrl(audioSetupQuery_) + " RTSP/1.0\r\n" + cseqHeader();
    text += authorizationHeader(credentials, digestHeader);
    return text + "Session: " + session_ + "\r\n" + transportLine(clientPort, "2-3");
}

// Addresses the whole stream by query_, not a track's control URL, and so covers every track set
// up in the session. The open range asks for play from the start with no end.
std::string RtspParser::createPlayRequest(const Credentials& credentials, const std::string& digestHeader) {
    std::string text = "PLAY " + query_ + " RTSP/1.0\r\n" + cseqHeader();
    text += authorizationHeader(credentials, digestHeader);
    return text + "Session: " + session_ + "\r\nRange: npt=0.000-\r\n\r\n";
}

// Needs the session id from the SETUP reply. There is no parameter for credentials here, so the
// text has no Authorization line.
std::string RtspParser::createTeardownRequest() {
    std::string text = "TEARDOWN " + query_ + " RTSP/1.0\r\n" + cseqHeader();
    return text + "Session: " + session_ + "\r\n\r\n";
}

std::string RtspParser::createSetParameterRequest() {
    return createKeepAliveRequest("SET_PARAMETER");
}

// The method is chosen by the caller, RtspSocket taking it from the reply to OPTIONS. The request
// has no body, and the session id is what ties it to the running stream.
std::string RtspParser::createKeepAliveRequest(const std::string& method) {
    std::string text = method + " " + query_ + " RTSP/1.0\r\n" + cseqHeader();
    return text + "Session: " + session_ + "\r\n\r\n";
}

// ---- RtspParser: reply readers ----

int RtspParser::parseMediaLine(const std::string& text, std::string& media, int& port, std::string& protocol,
                               int& format) {
    const auto parts = tokens(text);
    if (parts.size() < 4) return kTooFewTokens;
    int portValue = 0;
    int formatValue = 0;
    if (!readBoundedNumber(parts[1], kMaxPort, portValue) ||
        !readBoundedNumber(parts[3], kMaxPayloadType, formatValue))
        return kBadNumber;
    media = std::string(parts[0]);
    port = portValue;
    protocol = std::string(parts[2]);
    format = formatValue;
    return 0;
}

// Walks the lines once, noting the video media line and the attributes that belong to its payload
// type, and evaluates them afterwards. payloadType is changed during the walk, even if the result
// is an error, which is why readDescribeReply passes in copies. sps and pps stay untouched unless
// the fmtp line has both sets.
int RtspParser::parseDescribeResponse(const std::vector<std::string>& lines, int& mediaPort, int& payloadType,
                                      std::vector<uint8_t>& sps, std::vector<uint8_t>& pps) {
    std::string jpegLine;
    std::string videoLine;
    std::string control;
    std::string rtpmap;
    std::string fmtp;
    // The last video media line's payload type is not a number 0..127: the reply cannot be used.
    bool videoPayloadBad = false;
    // Inside a media section that is not video: its attributes are another track's, whatever
    // payload type they name (a server may number the audio's format as the video's).
    bool inOtherMedia = false;

    for (const std::string& line : lines) {
        if (line.empty()) continue;
        std::string key;
        std::string value;
        // The lines are those of the whole reply, RTSP headers included. Whatever is not a key and
        // value pair is passed over here, and below only the keys "m" and "a" have an effect.
        if (String::splitPair(line, '=', key, value) != 0) continue;

        if (key == "m") inOtherMedia = !startsWith(value, "video");
        if (key == "m" && startsWith(value, "video")) {
            const auto parts = tokens(value);
            if (jpegLine.empty()) {
                bool jpeg = false;
                // 26 is the static RTP payload type of JPEG, which needs no rtpmap line. It is
                // looked for among all the tokens, so a line offering several formats counts as
                // JPEG as soon as 26 is one of them.
                for (const auto& part : parts) jpeg = jpeg || part == "26";
                if (jpeg) {
                    jpegLine = value;
                    videoLine = value;
                    payloadType = 26;
                    videoPayloadBad = false;
                    continue;
                }
            }
            // With several formats on one line the last one counts.
            int last = 0;
            if (parts.size() >= 2 && readBoundedNumber(parts.back(), kMaxPayloadType, last)) {
                // The rtpmap and fmtp lines below are compared with this number, which works
                // because a section's attributes follow its media line. "video 0 RTP/AVP 96 97"
                // selects 97.
                payloadType = last;
                videoPayloadBad = false;
            } else {
                videoPayloadBad = true;
            }
            videoLine = value;
            continue;
        }
        if (key != "a") continue;
        // videoLine is empty until the first video section begins, so a control value for the
        // whole session, such as "*", is not taken for the track's.
        if (!videoLine.empty() && startsWith(value, "control:")) {
            // The first identified media section keeps its control URL; later (audio) sections'
            // control lines are not taken.
            if (control.empty() || (jpegLine.empty() && rtpmap.empty())) control = value.substr(8);
            continue;
        }
        // Stands after the control branch, which has its own rule; from here on just the rtpmap
        // and fmtp lines are affected.
        if (inOtherMedia) continue;
        if (attributeForPayload(value, "rtpmap:", payloadType)) {
            rtpmap = value;
        } else if (attributeForPayload(value, "fmtp:", payloadType)) {
            fmtp = value;
        }
    }

    if (videoPayloadBad && jpegLine.empty()) return kBadVideoMediaLine;
    // Without JPEG the chosen payload type must be mapped to H264, in capitals. An rtpmap that
    // never appeared is an empty string and ends here as well.
    if (jpegLine.empty() && rtpmap.find("H264") == std::string::npos) return kNoVideo;

    std::string media;
    std::string protocol;
    int port = 0;
    int format = 0;
    // The JPEG case returns before the parameter sets are looked for: they are an H.264 matter,
    // and the empty sps tells readDescribeReply which delegate call to make.
    if (!jpegLine.empty()) {
        if (parseMediaLine(jpegLine, media, port, protocol, format) != 0) return kBadJpegMediaLine;
        if (!control.empty()) setupQuery_ = control;
        mediaPort = port;
        return 0;
    }
    if (videoLine.empty() || parseMediaLine(videoLine, media, port, protocol, format) != 0)
        return kBadVideoMediaLine;
    // Without a control line the earlier setupQuery_ stays in use for the SETUP request. It is
    // written once the media line has proved readable, so a refused description does not change
    // it.
    if (!control.empty()) setupQuery_ = control;
    mediaPort = port;

    static constexpr std::string_view kSprop = "sprop-parameter-sets=";
    const size_t sprop = fmtp.find(kSprop);
    // Missing parameter sets are no error, because an H.264 stream can carry them in its own
    // packets. The same goes for a value without a comma, which would hold one set instead of the
    // pair.
    if (sprop == std::string::npos) return 0;
    const std::string sets = fmtp.substr(sprop + kSprop.size());
    const size_t comma = sets.find(',');
    if (comma == std::string::npos) return 0;
    std::string ppsText = sets.substr(comma + 1);
    size_t ppsEnd = 0;
    while (ppsEnd < ppsText.size() && String::base64Index(ppsText[ppsEnd]) != 100) ++ppsEnd;
    // The second set may be followed by further fmtp parameters, so its text is cut at the first
    // character for which base64Index returns 100. The first set needs no such cut, as the comma
    // ends it.
    ppsText.resize(ppsEnd);
    sps = String::base64Decode(sets.substr(0, comma));
    pps = String::base64Decode(ppsText);
    return 0;
}

// Returns the bare id, without the parameters a server may append: " 12345678;timeout=60" gives
// "12345678". A value of nothing but blanks and semicolons gives an empty string, which
// readSession does not accept as an id.
std::string RtspParser::sessionId(std::string_view value) {
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ';')) ++i;
    size_t end = i;
    while (end < value.size() && value[end] != ' ' && value[end] != '\t' && value[end] != ';') ++end;
    return std::string(value.substr(i, end - i));
}

// If several Session lines carry an id the last one wins. When none does, the caller's string
// keeps its old value and kNoSession is returned.
int RtspParser::readSession(const std::vector<std::string>& lines, std::string& session) {
    bool found = false;
    for (const std::string& line : lines) {
        if (!startsWith(line, "Session:")) continue;
        std::string id = sessionId(std::string_view(line).substr(8));
        if (id.empty()) continue;
        session = std::move(id);
        found = true;
    }
    return found ? 0 : kNoSession;
}

int RtspParser::parseSetupResponseLines(const std::vector<std::string>& lines) {
    return readSession(lines, session_);
}

int RtspParser::parseSetupResponse(const char* text, size_t length) {
    // A null text is answered like a reply without a session; it has to be caught before the
    // std::string is built, which must not be given a null pointer with a length.
    if (text == nullptr) return kNoSession;
    return readSession(String::splitLines(std::string(text, length)), session_);
}

int RtspParser::parseSetupAudioResponse(const char* text, size_t length) {
    if (text == nullptr) return kNoSession;
    // The id goes to audioSession_ and leaves session_ alone, so the PLAY, TEARDOWN and keep-alive
    // requests go on naming the session of the video SETUP.
    return readSession(String::splitLines(std::string(text, length)), audioSession_);
}

int RtspParser::parseSetupAudioResponseLines(const std::vector<std::string>& lines) {
    return readSession(lines, audioSession_);
}

// Works in two passes, because the rtpmap lines that explain a format come after the media line
// listing it. The first pass collects every audio section; the second takes the first format with
// a supported encoding, in the order the server listed them. The outputs and audioSetupQuery_ are
// written on success alone.
int RtspParser::parseAudioTrack(const std::vector<std::string>& lines, int& payloadType,
                                std::string& encoding) {
    // One media section at a time: its formats, rtpmap encodings and control value.
    struct Section {
        std::vector<int> formats;
        std::vector<std::pair<int, std::string>> rtpmaps;
        std::string control;
    };
    std::vector<Section> sections;
    bool inAudio = false;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        std::string key;
        std::string value;
        if (String::splitPair(line, '=', key, value) != 0) continue;
        if (key == "m") {
            inAudio = startsWith(value, "audio");
            if (!inAudio) continue;
            Section section;
            const auto parts = tokens(value);
            // The first three tokens are the media name, the port and the protocol. "audio 0
            // RTP/AVP 97 8" therefore gives the formats 97 and 8, and a token that is no payload
            // type is left out without giving up the section.
            for (size_t i = 3; i < parts.size(); ++i) {
                int format = 0;
                if (readBoundedNumber(parts[i], kMaxPayloadType, format)) section.formats.push_back(format);
            }
            sections.push_back(std::move(section));
            continue;
        }
        // inAudio becomes true in the same step that stores a section, so sections.back() exists
        // for every line that gets past this test.
        if (!inAudio || key != "a") continue;
        if (startsWith(value, "control:")) {
            sections.back().control = value.substr(8);
        } else if (startsWith(value, "rtpmap:")) {
            // "rtpmap:97 G726-32/8000" is cut after its seven-character name and gives the pair 97
            // and "G726-32/8000"; a line without an encoding is dropped.
            const auto parts = tokens(std::string_view(value).substr(7));
            int format = 0;
            if (parts.size() >= 2 && readBoundedNumber(parts[0], kMaxPayloadType, format))
                sections.back().rtpmaps.emplace_back(format, std::string(parts[1]));
        }
    }
    for (const Section& section : sections) {
        for (const int format : section.formats) {
            std::string name;
            for (const auto& [pt, map] : section.rtpmaps) {
                if (pt != format) continue;
                // The clock rate and channel count after the slash are not compared: "pcma/8000/1"
                // becomes "PCMA". Without a slash, substr takes the whole text.
                const size_t slash = map.find('/');
                name = map.substr(0, slash);
                for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            // Payload types 0 and 8 are assigned to PCMU and PCMA by the RTP audio/video profile,
            // so a server may omit their rtpmap. An rtpmap that is there takes precedence, since
            // the name is then no longer empty.
            if (name.empty() && format == 0) name = "PCMU";
            if (name.empty() && format == 8) name = "PCMA";
            // An unsupported format moves on to the next one. With formats 97 and 8, where 97 is
            // mapped to MPEG4-GENERIC, the result is payload type 8 with "PCMA".
            if (name != "PCMU" && name != "PCMA" && name != "G726-32" && name != "G726-24") continue;
            payloadType = format;
            encoding = name;
            audioSetupQuery_ = section.control;
            return 0;
        }
    }
    return kNoAudio;
}

// In a Transport header the SSRC is hexadecimal: "ssrc=0000002A" gives 42. On false the caller's
// ssrc is unchanged.
bool RtspParser::readTransportSsrc(const std::vector<std::string>& lines, uint32_t& ssrc) {
    for (const std::string& line : lines) {
        if (!startsWithNoCase(line, "transport:")) continue;
        const size_t at = line.find("ssrc=");
        if (at == std::string::npos) continue;
        std::string_view digits = std::string_view(line).substr(at + 5);
        size_t end = 0;
        while (end < digits.size() && std::isxdigit(static_cast<unsigned char>(digits[end]))) ++end;
        // Eight hexadecimal digits fill the 32 bits of an SSRC. A longer run is refused whole
        // instead of being cut to a wrong value, and the search goes on with the next Transport
        // line.
        if (end == 0 || end > 8) continue;
        uint32_t value = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + end, value, 16);
        if (ec != std::errc{}) continue;
        ssrc = value;
        return true;
    }
    return false;
}

// In a session description the SSRC is decimal, unlike in the Transport header: "a=ssrc:42
// cname:x" gives 42. Just the video sections are searched, since an audio track has an SSRC of its
// own.
bool RtspParser::readSdpVideoSsrc(const std::vector<std::string>& lines, uint32_t& ssrc) {
    bool inVideo = false;
    for (const std::string& line : lines) {
        std::string key;
        std::string value;
        if (line.empty() || String::splitPair(line, '=', key, value) != 0) continue;
        if (key == "m") {
            inVideo = startsWith(value, "video");
            continue;
        }
        if (!inVideo || key != "a" || !startsWith(value, "ssrc:")) continue;
        const std::string_view rest = std::string_view(value).substr(5);
        size_t end = 0;
        while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
        uint32_t v = 0;
        // The run of digits is cut out first because other text may follow the number. 4294967296,
        // one more than 32 bits hold, is skipped like a missing number.
        if (end == 0 || !readBoundedNumber(rest.substr(0, end), UINT32_MAX, v)) continue;
        ssrc = v;
        return true;
    }
    return false;
}

// ---- Reply framing ----

int readRtspReplyHead(const uint8_t* bytes, size_t length, RtspReplyHead& head, size_t* scanned) {
    const char* begin = reinterpret_cast<const char*>(bytes);
    const char* bodyStart = nullptr;
    // A form of the blank line looks at most 4 bytes from where it starts: one that begins
    // before the last 3 bytes already searched was seen whole then.
    const size_t from = scanned && *scanned > 3 ? std::min(*scanned - 3, length) : 0;
    // With 100 bytes searched before, the search resumes at 97, so a CR LF CR LF whose last byte
    // has just arrived is still found without reading the whole buffer again.
    const char* headerEnd = String::findHeaderEndInRange(begin + from, begin + length, &bodyStart);
    if (headerEnd == nullptr) {
        // The search stops at a NUL byte, which the next one must meet again.
        if (scanned) {
            // With 100 bytes in the buffer and a NUL at offset 40, 40 is stored and the next
            // search begins at 37, not at 97.
            const void* nul = length > from ? std::memchr(begin + from, '\0', length - from) : nullptr;
            *scanned = nul ? static_cast<size_t>(static_cast<const char*>(nul) - begin) : length;
        }
        return 1;
    }
    // The position has served its purpose once the end of the headers is found; the next call
    // starts from the front again.
    if (scanned) *scanned = 0;
    // Clears what an earlier reply left in head. In particular bodyLength becomes 0, which is the
    // result for a reply without a Content-Length line.
    head = RtspReplyHead{};
    head.headerBytes = static_cast<size_t>(headerEnd - begin);
    head.bodyOffset = static_cast<size_t>(bodyStart - begin);
    // A copy of the header text, which stays valid when the receive buffer is consumed or grows.
    head.headerBlock.assign(begin, head.headerBytes);
    for (const std::string& line : splitAtLineBreaks(head.headerBlock)) {
        static constexpr std::string_view kField = "content-length:";
        if (line.size() < kField.size()) continue;
        bool match = true;
        for (size_t i = 0; i < kField.size() && match; ++i)
            match = std::tolower(static_cast<unsigned char>(line[i])) == kField[i];
        if (!match) continue;
        // Stored before the value is checked, so that readResponse can log the line it refuses.
        head.lengthLine = line;
        std::string_view value = std::string_view(line).substr(kField.size());
        while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
        while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
        uint64_t bodyLength = 0;
        // An empty value, a sign, any other non-digit and a length above kMaxRtspBodyBytes all end
        // here. The limit also bounds how much a caller will wait for.
        if (!readBoundedNumber(value, kMaxRtspBodyBytes, bodyLength)) return RtspSocket::kBadContentLength;
        head.bodyLength = bodyLength;
        break;
    }
    return 0;
}

// ---- RtspSocket ----

RtspSocket::RtspSocket(RTP::IRTSPSocketDelegatePtr delegate, Credentials credentials, RtspParser* parser)
    : delegate_(std::move(delegate)), parser_(parser), creds_(std::move(credentials)) {
    // parser_ is used by every request and reply without another check, so it must not be null;
    // the assert reports that in builds that keep asserts.
    assert(parser_ && "parser");
}

RtspSocket::~RtspSocket() {
    if (connection_) connection_->cancel();
}

// Reads one reply from the front of bytes without consuming anything. A result above 0 means that
// more data is needed, one below 0 that the reply is unusable; status and lines are written when
// it is 0. messageBytes is set on success to the size of the reply, and for kBodyIncomplete to the
// size it will have, which lets the caller wait for that many bytes.
int RtspSocket::readResponse(const uint8_t* bytes, size_t length, const std::string& address, int& status,
                             std::vector<std::string>& lines, size_t* messageBytes, size_t* scanned) {
    if (bytes == nullptr || length == 0) return kReplyIncomplete;
    RtspReplyHead head;
    const int headResult = readRtspReplyHead(bytes, length, head, scanned);
    if (headResult == 1) return kReplyIncomplete;
    if (headResult != 0) {
        logDebug(__FILE__, __LINE__, address + " RTSP reply with a bad Content-Length: " + head.lengthLine,
                 head.headerBlock);
        return kBadContentLength;
    }
    std::vector<std::string> headerLines = splitAtLineBreaks(head.headerBlock);
    bool anyLine = false;
    for (const auto& line : headerLines) anyLine = anyLine || !line.empty();
    // Splitting yields at least one line even for an empty header block, so the test is for a line
    // with content, not for an empty vector.
    if (!anyLine) {
        logDebug(__FILE__, __LINE__, address + " unreadable RTSP reply", head.headerBlock);
        return kNoLines;
    }
    const std::string* statusLine = nullptr;
    for (const auto& line : headerLines) {
        // The status line need not be the first one: blank or stray lines in front of it are
        // skipped.
        if (startsWith(line, "RTSP/1.0")) {
            statusLine = &line;
            break;
        }
    }
    if (statusLine == nullptr) {
        logDebug(__FILE__, __LINE__, address + " unreadable RTSP reply", head.headerBlock);
        return kNoStatusLine;
    }
    // The body starts right after the blank line: counting from the first non-blank byte would
    // misplace a body that begins with white space.
    size_t total = head.bodyOffset;
    if (head.bodyLength > 0) {
        // The subtraction cannot wrap, as the body offset lies within the bytes received. With an
        // offset of 120, a Content-Length of 300 and 200 bytes present, 80 are there of 300, and
        // messageBytes becomes 420.
        if (length - head.bodyOffset < head.bodyLength) {
            if (messageBytes) *messageBytes = head.bodyOffset + static_cast<size_t>(head.bodyLength);
            return kBodyIncomplete;
        }
        total = head.bodyOffset + static_cast<size_t>(head.bodyLength);
    }
    const auto parts = tokens(*statusLine);
    if (parts.size() < 2) {
        logDebug(__FILE__, __LINE__, address + " unreadable RTSP reply", head.headerBlock);
        return kShortStatusLine;
    }
    int code = 0;
    // A code above 999 or one with other characters is refused, and status keeps the caller's
    // value.
    if (!readBoundedNumber(parts[1], 999, code)) {
        logDebug(__FILE__, __LINE__, address + " unreadable RTSP reply", head.headerBlock);
        return kBadStatusCode;
    }
    status = code;
    // With a body, the lines cover headers and body together, so one vector serves the header
    // readers as well as those of the session description. The text stops at total: bytes of a
    // following message are not included.
    if (head.bodyLength > 0) {
        lines = splitAtLineBreaks(std::string_view(reinterpret_cast<const char*>(bytes), total));
    } else {
        lines = std::move(headerLines);
    }
    if (messageBytes) *messageBytes = total;
    return 0;
}

// Starts the exchange; everything after it is driven by the loader's callbacks, from
// urlLoaderConnected on. The socket must be Disconnected and without a connection, and it must be
// owned by a shared_ptr, because the loader is given shared_from_this(). Returns 0, -1 without a
// host, -2 for port 0 or -3 when no loader could be made.
int RtspSocket::connect(const std::string& host, int port) {
    QN_ASSERT_SERVICE_THREAD();
    assert(!connection_ && "!connection_");
    assert(state_ == Disconnected && "state_ == Disconnected");
    if (host.empty()) {
        logErrorCode(__FILE__, __LINE__, "missing host", port);
        return -1;
    }
    if (port == 0) {
        logError(__FILE__, __LINE__, "missing port", host.c_str());
        return -2;
    }
    host_ = host;
    port_ = port;
    address_ = host + ":" + std::to_string(port);
    // State of the previous connection goes before the new one starts: a transport swap is allowed
    // again, and neither a stored Digest challenge nor a search position in an old buffer can
    // carry over.
    transportSwapped_ = false;
    replyScanned_ = 0;
    replyBytesNeeded_ = 0;
    digestChallenge_.clear();
    remoteAddress_.clear();
    lostReason_.clear();
    // Set before the loader exists, because urlLoaderConnected expects to find this state.
    state_ = Connecting;
    try {
        // An exception is logged below and then handled like a null result, so callers of connect
        // have one kind of failure to deal with.
        connection_ = Client::AsioUrlLoaderFactory::instance().createTcpLoader(shared_from_this(), host, port,
                                                                               0, 0, nullptr);
    } catch (const std::exception& ex) {
        logExceptionString(__FILE__, __LINE__, ex, address_);
    }
    if (!connection_) {
        // Reported as a lost connection from the loop, never from inside the caller's connect.
        state_ = Disconnected;
        return -3;
    }
    return 0;
}

// Does nothing before PLAY was accepted. It writes directly instead of through send, which empties
// the receive buffer first and would throw away media data waiting there. The answer arrives among
// the data that urlLoaderReceivedData passes to the delegate.
void RtspSocket::sendKeepAlive() {
    QN_ASSERT_SERVICE_THREAD();
    if (state_ != Playing || !connection_) return;
    const std::string request = parser_->createKeepAliveRequest(keepAliveMethod_);
    connection_->write(request.data(), static_cast<int>(request.size()));
}

void RtspSocket::close() {
    QN_ASSERT_SERVICE_THREAD();
    // The state changes first, so a loader callback that still arrives, even from within cancel,
    // returns at its Closed test. Closed is final: connect requires Disconnected.
    state_ = Closed;
    if (connection_) {
        connection_->cancel();
        connection_.reset();
    }
    // The delegate is released last. Methods that call it hold their own copy, since the call may
    // lead back here.
    delegate_.reset();
}

// The way out for each request that expects a reply during the set-up. The caller sets state_
// before calling, as that decides which reader gets the answer. Returns -1 without a connection,
// otherwise the result of the loader's write.
int RtspSocket::send(const std::string& request) {
    if (!connection_) return -1;
    if (state_ != Playing && isDebugLogged())
        logDebug(__FILE__, __LINE__, address_, withoutAuthorization(request));
    // Whatever the earlier reply left is done with; the loader's buffer is only ever consumed.
    Util::CircularBuffer& received = connection_->getResponseData();
    // Must happen before the write: the reply just handled is still at the front of the buffer and
    // would be read again as the answer to the new request.
    received.consume(received.size());
    replyScanned_ = 0;
    replyBytesNeeded_ = 0;
    // Tells urlLoaderReceivedData that a reader sent something, in which case the buffer was
    // already emptied here and nothing more may be consumed.
    ++requestsSent_;
    return connection_->write(request.data(), static_cast<int>(request.size()));
}

void RtspSocket::sendOptions(const Credentials& credentials, const std::string& digestHeader) {
    state_ = WaitingOptions;
    // Remembered for the reply: a 401 to a request that carried credentials means they were
    // refused, whereas a 401 to one without them is the cue to send them.
    sentCredentials_ = credentials.isSet() || !digestHeader.empty();
    send(parser_->createOptionsRequest(credentials, digestHeader));
}

void RtspSocket::sendDescribe(const Credentials& credentials, const std::string& digestHeader) {
    state_ = WaitingDescribe;
    sentCredentials_ = credentials.isSet() || !digestHeader.empty();
    send(parser_->createDescribeRequest(credentials, digestHeader));
}

void RtspSocket::sendSetup(const Credentials& credentials, const std::string& digestHeader) {
    int clientPort = 0;
    const auto delegate = delegate_;  // the owner may close and drop this socket from the call
    // Asked on every SETUP, so a repeat after a 401 or a transport swap calls the delegate again.
    // Without a delegate the port stays 0.
    if (delegate) delegate->rtspSocketClientPort(mediaPort_, clientPort);
    if (state_ == Closed) return;
    state_ = WaitingSetup;
    sentCredentials_ = credentials.isSet() || !digestHeader.empty();
    send(parser_->createSetupRequest(clientPort, credentials, digestHeader));
}

void RtspSocket::sendPlay(const Credentials& credentials, const std::string& digestHeader) {
    state_ = WaitingPlay;
    sentCredentials_ = credentials.isSet() || !digestHeader.empty();
    send(parser_->createPlayRequest(credentials, digestHeader));
}

// Answers the first Digest challenge among the reply lines for the given method. An empty result
// means there was none; the callers pass it on together with creds_, and authorizationHeader then
// falls back to Basic.
std::string RtspSocket::makeDigestHeader(const std::vector<std::string>& lines, const char* method) {
    for (const std::string& line : lines) {
        if (!startsWith(line, "WWW-Authenticate: Digest ")) continue;
        // Kept for a SETUP repeated after status 461, whose reply need not contain a challenge to
        // answer.
        digestChallenge_ = line;
        // The stream's URI is the Digest URI of every request, SETUP's included.
        return Client::makeDigestAuthorization(line, creds_, creds_.passw, method, parser_->getQuery());
    }
    return {};
}

void RtspSocket::logReply(const char* what, const std::vector<std::string>& lines) const {
    // The level is tested first so that the lines are not joined for nothing.
    if (isDebugLogged()) logDebug(__FILE__, __LINE__, address_ + " " + what, joinLines(lines));
}

// Reports the refusal but neither closes the connection nor changes the state; that is left to the
// delegate.
void RtspSocket::denyAccess(const std::vector<std::string>& lines) {
    logReply("access denied", lines);
    const auto delegate = delegate_;
    if (delegate) delegate->rtspSocketAccessDenied();
}

void RtspSocket::urlLoaderConnected(const Client::IUrlLoaderPtr& loader) {
    // Holds the object for the length of the callback, since a delegate called further down may
    // drop the last other pointer to it.
    const auto self = shared_from_this();
    if (state_ == Closed) return;
    assert(state_ == Connecting && "state_ == Connecting");
    try {
        int port = 0;
        std::string address;
        // The address is extra information: if it cannot be read, remoteAddress_ stays empty from
        // connect and the exchange goes on.
        if (connection_->getRemoteAddress(address, port) == 0) remoteAddress_ = address;
    } catch (const std::exception& ex) {
        logExceptionString(__FILE__, __LINE__, ex, address_);
    }
    // The first request goes out without credentials, so they are not sent unless the camera asks
    // for them.
    sendOptions(Credentials(), "");
}

void RtspSocket::urlLoaderReceivedData(const Client::IUrlLoaderPtr& loader) {
    const auto self = shared_from_this();
    if (state_ == Closed) return;
    assert(loader == connection_ && "sender == connection_");
    Util::CircularBuffer& buffer = connection_->getResponseData();
    // After PLAY the connection may carry interleaved media between replies, so the buffer goes to
    // the delegate unparsed, and the delegate does the consuming.
    if (state_ == Playing) {
        const auto delegate = delegate_;
        if (delegate) delegate->rtspSocketReceivedData(buffer);
        return;
    }
    // A reply whose head was read waits for its whole body before it is read again.
    if (buffer.size() < replyBytesNeeded_) return;
    int status = 0;
    std::vector<std::string> lines;
    size_t messageBytes = 0;
    const int result =
        readResponse(buffer.data(), buffer.size(), address_, status, lines, &messageBytes, &replyScanned_);
    // messageBytes is the full size of the awaited reply here. With 420 needed, the arrivals up to
    // 419 bytes return early above instead of parsing the headers each time.
    if (result == kBodyIncomplete) replyBytesNeeded_ = messageBytes;
    if (result > 0) return;
    replyBytesNeeded_ = 0;
    if (result < 0) {
        // Logged by readResponse: nothing after a reply that cannot be framed can be trusted.
        buffer.consume(buffer.size());
        // The buffer had to be emptied before this: fail closes the socket and drops the
        // connection that the reference belongs to.
        return fail("unreadable RTSP reply", {});
    }
    // The reader called below may close the socket or replace connection_. The copy keeps the
    // loader and its buffer alive and allows the comparison after the switch.
    const auto connection = connection_;
    const uint64_t sentBefore = requestsSent_;
    switch (state_) {
        case WaitingOptions:
            readOptionsReply(status, lines);
            break;
        case WaitingDescribe:
        case WaitingDescribeWithCreds:
            readDescribeReply(status, lines);
            break;
        case WaitingSetup:
            readSetupReply(status, lines);
            break;
        case WaitingPlay:
            readPlayReply(status, lines);
            break;
        case WaitingSetupAudio:
            readSetupAudioReply(status, lines);
            break;
        default:
            break;
    }
    // A reply that led to no new request is done with: read again at the next arrival it would
    // act (and log) twice.
    if (state_ != Closed && state_ != Playing && requestsSent_ == sentBefore && connection == connection_)
        connection->getResponseData().consume(std::min(messageBytes, connection->getResponseData().size()));
}

void RtspSocket::urlLoaderComplete(const Client::IUrlLoaderPtr& loader) {
    const auto self = shared_from_this();
    if (state_ == Closed) return;
    // Set before the delegate is called, so the reason is already in place during the call. State
    // and connection are left as they are, for the delegate to close.
    lostReason_ = "the camera closed the connection";
    logDebug(__FILE__, __LINE__, address_, lostReason_);
    const auto delegate = delegate_;
    if (delegate) delegate->rtspSocketConnectionLost();
}

void RtspSocket::urlLoaderFailed(const Client::IUrlLoaderPtr& loader,
                                 const boost::system::error_code& error) {
    const auto self = shared_from_this();
    if (state_ == Closed) return;
    lostReason_ = error ? error.message() : "the connection failed";
    logDebug(__FILE__, __LINE__, address_, lostReason_);
    // The case where the port accepted the connection but OPTIONS was never answered: the same
    // host is tried once more on retryPort_. A failure while still Connecting is not retried but
    // reported.
    if (state_ == WaitingOptions && port_ != retryPort_) {
        // Once per connect: the retry itself runs on the retry port.
        if (connection_) connection_->cancel();
        connection_.reset();
        // connect insists on this state and on an empty connection_, hence the two resets before
        // it. It also sets port_ to retryPort_, so a second failure goes past this branch to the
        // delegate.
        state_ = Disconnected;
        if (connect(host_, retryPort_) == 0) return;
    }
    const auto delegate = delegate_;
    if (delegate) delegate->rtspSocketConnectionLost();
}

void RtspSocket::fail(const std::string& reason, const std::vector<std::string>& lines) {
    if (lines.empty()) {
        logDebug(__FILE__, __LINE__, address_, reason);
    } else {
        logReply(reason.c_str(), lines);
    }
    // Copied first because close releases delegate_. Closing before the call means that the
    // delegate finds the socket already shut down and no further reply can arrive.
    const auto delegate = delegate_;
    close();
    if (delegate) delegate->rtspSocketFailed(reason);
}

void RtspSocket::readOptionsReply(int status, const std::vector<std::string>& lines) {
    assert(state_ == WaitingOptions && "state_ == WaitingOptions");
    if (status == 200) {
        const auto methods = publicMethods(lines);
        const auto listed = [&](const char* method) {
            return std::find(methods.begin(), methods.end(), method) != methods.end();
        };
        // The order is a preference: SET_PARAMETER if the camera lists it, else GET_PARAMETER. A
        // reply without a Public header lists nothing and leads to OPTIONS. sendKeepAlive uses the
        // choice once the stream plays.
        keepAliveMethod_ = listed("SET_PARAMETER")   ? "SET_PARAMETER"
                           : listed("GET_PARAMETER") ? "GET_PARAMETER"
                                                     : "OPTIONS";
        // Starts without credentials again, even if OPTIONS needed them: a Digest answer is
        // computed for one method, so DESCRIBE needs its own.
        return sendDescribe(Credentials(), "");
    }
    if (status == 401) {
        if (sentCredentials_) return denyAccess(lines);
        logReply("OPTIONS refused", lines);
        const std::string digest = makeDigestHeader(lines, "OPTIONS");
        return sendOptions(creds_, digest);
    }
    fail("OPTIONS answered " + statusText(lines), lines);
}

void RtspSocket::readDescribeReply(int status, const std::vector<std::string>& lines) {
    assert((state_ == WaitingDescribe || state_ == WaitingDescribeWithCreds) &&
           "(state_ == WaitingDescribe) || (state_ == WaitingDescribeWithCreds)");
    logReply("DESCRIBE", lines);
    if (status == 200) {
        std::vector<uint8_t> sps;
        std::vector<uint8_t> pps;
        // Copies, because parseDescribeResponse may change the payload type and still fail; the
        // members are assigned after its result was checked.
        int mediaPort = mediaPort_;
        int payloadType = payloadType_;
        const int result = parser_->parseDescribeResponse(lines, mediaPort, payloadType, sps, pps);
        if (result != 0) {
            logDebugCode(__FILE__, __LINE__, address_ + " unusable session description", result);
            return fail("no usable video track in the session description", {});
        }
        mediaPort_ = mediaPort;
        payloadType_ = payloadType;
        uint32_t ssrc = 0;
        // A first value for the SSRC. The Transport header of the SETUP reply, which comes later,
        // replaces it if it names one.
        if (RtspParser::readSdpVideoSsrc(lines, ssrc)) parser_->setSsrc(ssrc);
        // Decided before any SETUP goes out, since readSetupReply uses it to choose between the
        // audio SETUP and PLAY. The track is not looked for unless audio is wanted, and a
        // description without a usable one just means video only.
        audioTrack_ = audioWanted_ && parser_->parseAudioTrack(lines, audioPayloadType_, audioEncoding_) == 0;
        const auto delegate = delegate_;
        if (delegate) {
            // Without parameter sets, as for JPEG or an H.264 description that omits them, the
            // delegate learns the payload type alone.
            if (sps.empty()) {
                delegate->rtspSocketMediaType(payloadType_);
            } else {
                delegate->rtspSocketH264ParameterSets(payloadType_, sps, pps);
            }
        }
        // The delegate may have closed the socket during the call; a SETUP now would overwrite the
        // Closed state.
        if (state_ == Closed) return;
        return sendSetup(Credentials(), "");
    }
    if (status == 401) {
        if (state_ == WaitingDescribeWithCreds || sentCredentials_) return denyAccess(lines);
        const std::string digest = makeDigestHeader(lines, "DESCRIBE");
        sendDescribe(creds_, digest);
        // Has to follow sendDescribe, which sets WaitingDescribe itself. This state makes a second
        // 401 final even if sentCredentials_ is false because no credentials were configured.
        state_ = WaitingDescribeWithCreds;
        return;
    }
    fail("DESCRIBE answered " + statusText(lines), {});
}

void RtspSocket::readSetupReply(int status, const std::vector<std::string>& lines) {
    assert(state_ == WaitingSetup && "state_ == WaitingSetup");
    if (status == 200) {
        if (parser_->parseSetupResponseLines(lines) != 0)
            return fail("SETUP answered without a session", lines);
        uint32_t ssrc = 0;
        if (RtspParser::readTransportSsrc(lines, ssrc)) parser_->setSsrc(ssrc);
        // Both SETUP requests must be answered before PLAY, so the audio one is placed in between;
        // its reply then leads to PLAY.
        if (audioTrack_) return sendSetupAudio(Credentials(), "");
        return sendPlay(Credentials(), "");
    }
    // 461 is RTSP's "Unsupported transport". The SETUP is repeated with the other transport, UDP
    // to interleaved TCP or the reverse. If that is refused with 461 too, transportSwapped_ is set
    // and the exchange fails instead of going back and forth.
    if (status == 461) {
        const int transport = parser_->getTransportType();
        if (transportSwapped_ ||
            (transport != RtspParser::kTransportUdp && transport != RtspParser::kTransportTcp))
            return fail("SETUP answered " + statusText(lines), lines);
        logReply("SETUP transport refused, swapping", lines);
        transportSwapped_ = true;
        parser_->setTransportType(transport == RtspParser::kTransportUdp ? RtspParser::kTransportTcp
                                                                         : RtspParser::kTransportUdp);
        // The repeat carries what the refused SETUP carried: Basic credentials never go to a
        // camera that did not ask for them, nor to one that asked for Digest.
        if (!sentCredentials_) return sendSetup(Credentials(), "");
        std::string digest;
        // The saved challenge is answered anew for this SETUP. If there was none, the earlier
        // request used Basic, and the empty digest makes authorizationHeader do so again.
        if (!digestChallenge_.empty())
            digest = Client::makeDigestAuthorization(digestChallenge_, creds_, creds_.passw, "SETUP",
                                                     parser_->getQuery());
        return sendSetup(creds_, digest);
    }
    if (status == 401) {
        if (sentCredentials_) return denyAccess(lines);
        logReply("SETUP refused", lines);
        const std::string digest = makeDigestHeader(lines, "SETUP");
        return sendSetup(creds_, digest);
    }
    fail("SETUP answered " + statusText(lines), lines);
}

void RtspSocket::sendSetupAudio(const Credentials& credentials, const std::string& digestHeader) {
    int clientPort = 0;
    const auto delegate = delegate_;  // the owner may close and drop this socket from the call
    // Tells the delegate which payload type and encoding were chosen and asks for the local port.
    // As with the video, a repeat after a 401 asks again.
    if (delegate) delegate->rtspSocketAudioTrack(audioPayloadType_, audioEncoding_, clientPort);
    if (state_ == Closed) return;
    // Over UDP a port of 0 means the delegate has no receiver for the sound. Interleaved audio
    // needs no port, so 0 is acceptable there.
    if (parser_->getTransportType() == RtspParser::kTransportUdp && clientPort == 0) {
        logWarning(__FILE__, __LINE__, address_, "no port for the audio track, video only");
        audioTrack_ = false;
        return sendPlay(Credentials(), "");
    }
    state_ = WaitingSetupAudio;
    sentCredentials_ = credentials.isSet() || !digestHeader.empty();
    send(parser_->createSetupAudioRequest(clientPort, credentials, digestHeader));
}

void RtspSocket::readSetupAudioReply(int status, const std::vector<std::string>& lines) {
    assert(state_ == WaitingSetupAudio && "state_ == WaitingSetupAudio");
    // Just the first refusal is answered with credentials. A 401 that comes in spite of them falls
    // through to the video-only case below and is not reported as denied access.
    if (status == 401 && !sentCredentials_) {
        const std::string digest = makeDigestHeader(lines, "SETUP");
        return sendSetupAudio(creds_, digest);
    }
    // The sound is optional: a refused audio track leaves the video to play alone.
    if (status != 200 || parser_->parseSetupAudioResponseLines(lines) != 0) {
        logWarning(__FILE__, __LINE__, address_, "audio SETUP refused, video only");
        logReply("audio SETUP refused", lines);
        // Cleared so that the flag says what is really set up; the video session in session_ is
        // not affected.
        audioTrack_ = false;
    }
    // Like every step, PLAY goes out first without credentials.
    sendPlay(Credentials(), "");
}

void RtspSocket::readPlayReply(int status, const std::vector<std::string>& lines) {
    assert(state_ == WaitingPlay && "state_ == WaitingPlay");
    if (status == 200) {
        // From here on arrivals go to the delegate. The PLAY reply itself is not consumed, because
        // urlLoaderReceivedData leaves the buffer alone in this state: the delegate finds it at
        // the front, with any media data behind it.
        state_ = Playing;
        return;
    }
    if (status == 401) {
        if (sentCredentials_) return denyAccess(lines);
        logReply("PLAY refused", lines);
        const std::string digest = makeDigestHeader(lines, "PLAY");
        return sendPlay(creds_, digest);
    }
    fail("PLAY answered " + statusText(lines), lines);
}

}  // namespace QNLib::Network
