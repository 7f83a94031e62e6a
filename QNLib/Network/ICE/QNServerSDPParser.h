// The candidate text that a recorder and a viewer exchange through the cloud service: "v=0", the
// ICE user fragment and password, and one "a=candidate:" line per candidate, each line ended by
// CR LF. generateSdp writes it, ServerSDPParser reads the other side's. The text comes from the
// network (relayed by the cloud service): the reader bounds what it keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QNLib::Network::ICE {

// What a channel knows of itself once its STUN binding has ended.
struct SdpInfo {
    std::string username;  // this side's user fragment
    std::string password;
    std::vector<uint32_t> hostAddresses;  // IPv4, host byte order, in discovery order
    std::string baseAddress = "0.0.0.0";  // the address the socket is bound to
    int basePort = 0;
    std::string reflexiveAddress;  // empty when the STUN binding failed
    int reflexivePort = 0;
};

enum CandidateType : int {
    kCandidateOther = 0,
    kCandidateHost = 1,
    kCandidateServerReflexive = 2,
    kCandidateLearned = 3,  // made for the source of an incoming check
};

struct Candidate {
    uint32_t foundation = 0;
    uint32_t component = 0;
    std::string transport;
    uint32_t priority = 0;  // higher is better
    std::string address;    // as written: numeric IPv4 or IPv6, or anything the other side wrote
    uint32_t port = 0;      // as written; not checked against 65535 here
    int type = kCandidateOther;
    std::string relatedAddress;
    int relatedPort = 0;
};

// The text of info, lines "v=0", "a=ice-ufrag:", "a=ice-pwd:", then the host candidates (type
// preference 126, priorities 2130706175 falling by 257) and, with a reflexive address, the srflx
// candidate (priority 1694498815); the foundations count the candidate lines from 1.
std::string generateSdp(const SdpInfo& info);

// text with the value of every "a=ice-pwd:" line replaced by "****", for log lines: the password
// keys the connectivity checks. Every log line that shows a candidate text goes through it.
std::string maskSdpPassword(const std::string& text);

// Sorts by descending priority; equal priorities in no set order.
void sortCandidatesByPriority(std::vector<Candidate>& candidates);

class ServerSDPParser {
public:
    static constexpr size_t kMaxTextBytes = 64 * 1024;
    static constexpr size_t kMaxCredentialChars = 256;  // RFC 8445 section 5.3
    static constexpr size_t kMaxCandidates = 100;       // RFC 8445 section 6.1.2.5

    // Reads sdp at once. result: 0, or -1 (logged) for a text over 64 KiB, of which nothing is
    // read. Lines are split at CR and LF; "a=ice-ufrag:" and "a=ice-pwd:" set the fragment and the
    // password (a later line replaces an earlier one; a value over 256 characters counts as
    // absent), "a=candidate:" lines of 8 fields or more become candidates in line order, at most
    // 100 of them; any other line is ignored. A candidate line with a field that is not a number
    // where a number belongs is dropped.
    ServerSDPParser(const std::string& sdp, int& result);

    const std::string& getUsername() const { return username_; }
    const std::string& getPassword() const { return password_; }
    std::vector<Candidate> getCandidates() const { return candidates_; }

private:
    void readCandidate(const std::string& rest, const std::string& line);

    std::string username_;
    std::string password_;
    std::vector<Candidate> candidates_;
    size_t shortLines_ = 0;
    size_t droppedCandidates_ = 0;
};

}  // namespace QNLib::Network::ICE
