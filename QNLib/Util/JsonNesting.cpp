// Bracket and comma counting for the JSON guards.
#include "QNLib/Util/JsonNesting.h"

#include <algorithm>
#include <climits>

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

size_t jsonValueCount(std::string_view text, size_t stopAbove) {
    size_t count = text.empty() ? 0 : 1;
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
        } else if (c == '{' || c == '[' || c == ',') {
            // A container's first value, or one more value after a comma.
            if (++count > stopAbove) return count;
        }
    }
    return count;
}

int jsonNestingDepth(std::string_view text) {
    return scanDepth(text, INT_MAX);
}

bool isJsonNestingWithin(std::string_view text, int maxDepth) {
    return scanDepth(text, maxDepth) <= maxDepth;
}

}  // namespace QNLib
