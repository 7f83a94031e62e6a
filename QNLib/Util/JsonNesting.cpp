// Bracket and comma counting for the JSON guards.
#include "QNLib/Util/JsonNesting.h"

#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <climits>
#include <sstream>

namespace QNLib {

namespace {

// Calls onChar with every character outside string literals (escapes inside strings honoured)
// until it returns false.
template <class OnChar>
void forEachOutsideStrings(std::string_view text, OnChar onChar) {
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (!onChar(c)) return;
    }
}

// Walks text and stops as soon as the depth passes stopAbove, so a hostile text costs no more
// than the bound it breaks.
int scanDepth(std::string_view text, int stopAbove) {
    int depth = 0;
    int deepest = 0;
    forEachOutsideStrings(text, [&](char c) {
        if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
            return deepest <= stopAbove;
        }
        if ((c == '}' || c == ']') && depth > 0) --depth;
        return true;
    });
    return deepest;
}

}  // namespace

size_t jsonValueCount(std::string_view text, size_t stopAbove) {
    size_t count = text.empty() ? 0 : 1;
    forEachOutsideStrings(text, [&](char c) {
        // A container's first value, or one more value after a comma.
        if (c == '{' || c == '[' || c == ',') ++count;
        return count <= stopAbove;
    });
    return count;
}

int jsonNestingDepth(std::string_view text) {
    return scanDepth(text, INT_MAX);
}

bool isJsonNestingWithin(std::string_view text, int maxDepth) {
    return scanDepth(text, maxDepth) <= maxDepth;
}

boost::property_tree::ptree readJsonTree(const std::string& text) {
    namespace pt = boost::property_tree;
    if (!isJsonNestingWithin(text)) throw pt::json_parser_error("JSON nested too deeply", std::string(), 0);
    std::istringstream in(text);
    pt::ptree tree;
    pt::read_json(in, tree);
    return tree;
}

}  // namespace QNLib
