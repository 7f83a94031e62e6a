// The filter of the init-reply rules: a regular expression searched for in the names of a
// camera's reply.
#pragma once

#include <memory>
#include <string>

namespace QNLib::Network::Parser {

// Compiled once, when the camera-type definition is read; immutable afterwards, so copies share
// the compiled expression and any thread may match with it.
class NameFilter {
public:
    // Perl syntax. A malformed pattern throws std::runtime_error (the regex library's error).
    explicit NameFilter(const std::string& pattern);

    // Whether some part of the name matches (a search, not anchored). Names come from cameras:
    // a match the engine gives up on as too complex counts as no match.
    bool matches(const std::string& name) const;

    const std::string& pattern() const { return pattern_; }

private:
    struct Compiled;
    std::string pattern_;
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace QNLib::Network::Parser
