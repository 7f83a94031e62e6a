/*
 * Turns an SdpInfo into candidate text, and a received text back into credentials and candidates.
 * The ServerSDPParser constructor does the whole reading: it stores credentials itself and passes
 * candidate lines to readCandidate, which appends to candidates_ or raises one of two counters.
 * Those counters are reported after the last line, so bad input costs a handful of log lines
 * however long it is. Writer, reader and password masking share the same prefix constants, which
 * keeps them in step.
 */
#include "QNLib/Network/ICE/QNServerSDPParser.h"

#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <string_view>

#include "QNLib/Container/QNString.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Network::ICE {

namespace {

constexpr std::string_view kUfragPrefix = "a=ice-ufrag:";
constexpr std::string_view kPwdPrefix = "a=ice-pwd:";
constexpr std::string_view kCandidatePrefix = "a=candidate:";
constexpr uint32_t kFirstHostPriority = 2130706175;  // 0x7EFFFEFF: type preference 126
constexpr uint32_t kReflexivePriority = 1694498815;  // 0x64FFFFFF: type preference 100
constexpr size_t kLoggedLineChars = 200;

// An optional sign and decimal digits up to 4294967295; "-" gives the value modulo 2^32.
bool readNumber(std::string_view text, uint32_t& out) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Catches both an empty field and a lone sign; out stays untouched on every failure.
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked at each digit, so value is at most 4294967295 before the next multiplication and
        // the 64-bit sum cannot wrap, however many digits follow.
        if (value > UINT32_MAX) return false;
    }
    // "-1" becomes 4294967295.
    out = negative ? static_cast<uint32_t>(0 - static_cast<uint32_t>(value)) : static_cast<uint32_t>(value);
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// Split at every white-space character; consecutive separators give empty fields.
std::vector<std::string_view> splitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    // Runs one step past the last character so that the final field is pushed too. "1  2" with two
    // blanks gives "1", "" and "2", and an empty text gives one empty field. The views point into
    // text and must not outlive it.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isBlank(text[i])) {
            fields.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return fields;
}

std::string forLog(const std::string& line) {
    return line.size() > kLoggedLineChars ? line.substr(0, kLoggedLineChars) + "..." : line;
}

void appendLine(std::string& out, const std::string& line) {
    out += line;
    out += "\r\n";
}

}  // namespace

std::string generateSdp(const SdpInfo& info) {
    std::string out;
    appendLine(out, "v=0");
    appendLine(out, std::string(kUfragPrefix) + info.username);
    appendLine(out, std::string(kPwdPrefix) + info.password);
    uint32_t foundation = 1;
    // foundation lives outside the loop because the reflexive line takes the next number: after
    // two host lines (1 and 2) it is 3.
    for (size_t i = 0; i < info.hostAddresses.size(); ++i, ++foundation) {
        // The first address gets 2130706175, the second 2130705918, so earlier discovered
        // addresses rank higher.
        const uint32_t priority = kFirstHostPriority - static_cast<uint32_t>(257 * i);
        appendLine(out, std::string(kCandidatePrefix) + std::to_string(foundation) + " 1 UDP " +
                            std::to_string(priority) + " " +
                            boost::asio::ip::address_v4(info.hostAddresses[i]).to_string() + " " +
                            std::to_string(info.basePort) + " typ host");
    }
    if (!info.reflexiveAddress.empty()) {
        appendLine(out, std::string(kCandidatePrefix) + std::to_string(foundation) + " 1 UDP " +
                            std::to_string(kReflexivePriority) + " " + info.reflexiveAddress + " " +
                            std::to_string(info.reflexivePort) + " typ srflx raddr " + info.baseAddress +
                            " rport " + std::to_string(info.basePort));
    }
    return out;
}

std::string maskSdpPassword(const std::string& text) {
    std::string out = text;
    // The search resumes at the value just masked; "****" holds no prefix, so the loop ends.
    for (size_t at = out.find(kPwdPrefix); at != std::string::npos; at = out.find(kPwdPrefix, at)) {
        at += kPwdPrefix.size();
        // Without a line break find_first_of returns npos, and the minimum cuts it to the end of
        // the text. The line break itself is kept.
        const size_t end = std::min(out.find_first_of("\r\n", at), out.size());
        out.replace(at, end - at, "****");
    }
    return out;
}

void sortCandidatesByPriority(std::vector<Candidate>& candidates) {
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.priority > b.priority; });
}

ServerSDPParser::ServerSDPParser(const std::string& sdp, int& result) {
    result = 0;
    if (sdp.size() > kMaxTextBytes) {
        logErrorCode(__FILE__, __LINE__, "candidate text too long",
                     static_cast<int>(std::min<size_t>(sdp.size(), INT32_MAX)));
        result = -1;
        return;
    }
    bool credentialTooLong = false;
    for (const auto& line : String::splitLines(sdp)) {
        const std::string_view view(line);
        if (view.starts_with(kUfragPrefix) || view.starts_with(kPwdPrefix)) {
            const bool isUfrag = view.starts_with(kUfragPrefix);
            const std::string value = line.substr(isUfrag ? kUfragPrefix.size() : kPwdPrefix.size());
            if (value.size() > kMaxCredentialChars) {
                // Only the first oversized credential is logged; a value stored from an earlier
                // line stays in place.
                if (!credentialTooLong) {
                    logErrorCode(__FILE__, __LINE__, isUfrag ? "ice-ufrag too long" : "ice-pwd too long",
                                 static_cast<int>(value.size()));
                }
                credentialTooLong = true;
                continue;
            }
            (isUfrag ? username_ : password_) = value;
        } else if (view.starts_with(kCandidatePrefix)) {
            readCandidate(line.substr(kCandidatePrefix.size()), line);
        }
    }
    // readCandidate has already logged the first short line, so a total is added only from the
    // second on.
    if (shortLines_ > 1)
        logErrorCode(__FILE__, __LINE__, "short candidate lines", static_cast<int>(shortLines_));
    if (droppedCandidates_ > 0) {
        logErrorCode(__FILE__, __LINE__, "candidates beyond the limit dropped",
                     static_cast<int>(droppedCandidates_));
    }
}

void ServerSDPParser::readCandidate(const std::string& rest, const std::string& line) {
    const auto fields = splitFields(rest);
    // Index 7 holds the type, so eight fields are needed.
    if (fields.size() <= 7) {
        if (shortLines_++ == 0) logError(__FILE__, __LINE__, "short response", forLog(line).c_str());
        return;
    }
    Candidate candidate;
    if (!readNumber(fields[0], candidate.foundation) || !readNumber(fields[1], candidate.component) ||
        !readNumber(fields[3], candidate.priority) || !readNumber(fields[5], candidate.port)) {
        return;
    }
    candidate.transport = fields[2];
    candidate.address = fields[4];
    // A type other than these two keeps kCandidateOther and the candidate is still stored.
    if (fields[7] == "host") {
        candidate.type = kCandidateHost;
    } else if (fields[7] == "srflx") {
        candidate.type = kCandidateServerReflexive;
    }
    // Indexes 9 and 11 hold the related address and port. A shorter srflx line is kept without
    // them, but an unreadable related port drops the candidate.
    if (candidate.type == kCandidateServerReflexive && fields.size() > 11) {
        uint32_t relatedPort = 0;
        if (!readNumber(fields[11], relatedPort)) return;
        candidate.relatedAddress = fields[9];
        candidate.relatedPort = static_cast<int>(relatedPort);
    }
    // Tested after parsing, so the counter covers only well-formed candidates.
    if (candidates_.size() >= kMaxCandidates) {
        ++droppedCandidates_;
        return;
    }
    candidates_.push_back(std::move(candidate));
}

}  // namespace QNLib::Network::ICE
