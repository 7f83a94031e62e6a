// Rule filters on Boost.Regex: its matcher keeps its own bounded stack instead of recursing per
// character, so a megabyte name from a camera cannot exhaust the thread's stack.
#include "QNLib/Devices/DynamicJson/NameFilter.h"

#include <exception>

#include <boost/regex.hpp>

namespace QNLib::Network::Parser {

struct NameFilter::Compiled {
    boost::regex expression;
};

NameFilter::NameFilter(const std::string& pattern)
    : pattern_(pattern), compiled_(std::make_shared<Compiled>(Compiled{boost::regex(pattern)})) {}

bool NameFilter::matches(const std::string& name) const {
    try {
        return boost::regex_search(name, compiled_->expression);
    } catch (const std::exception&) {
        // The engine's complexity and memory limits: not a match, and nothing worth a log line
        // per reply line.
        return false;
    }
}

}  // namespace QNLib::Network::Parser
