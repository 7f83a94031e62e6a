// Bracket counting for the JSON nesting guard.
#include "QNLib/Util/JsonNesting.h"

#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <climits>
#include <sstream>

namespace QNLib {

namespace {

// Walks text and stops as soon as the depth passes stopAbove, so a hostile text costs no more
// than the bound it breaks.
int scanDepth(std::string_view text, int stopAbove) {
    int depth = 0;
    int deepest = 0;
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
        switch (c) {
            case '"':
                inString = true;
                break;
            case '{':
            case '[':
                deepest = std::max(deepest, ++depth);
                if (deepest > stopAbove) return deepest;
                break;
            case '}':
            case ']':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

}  // namespace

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
