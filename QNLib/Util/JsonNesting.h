// A guard for JSON texts from outside (API bodies, camera replies, stored definitions): the
// recursive parsers we use descend once per nesting level, so a deeply nested text could exhaust
// the stack, and build a node per value, so a text of many small values takes far more memory
// than its size. Readers check the nesting, and where they build a tree the values, here before
// they parse.
#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace QNLib {

// Far deeper than any object this system exchanges; shallow enough for every parser's stack.
inline constexpr int kMaxJsonNesting = 100;

// The deepest nesting of objects and arrays in text, counting brackets outside string literals
// (escapes inside strings are honoured). The text need not be valid JSON: unbalanced closing
// brackets are ignored, so the answer is an upper bound for what a parser would descend.
int jsonNestingDepth(std::string_view text);

// True when no object or array in text lies deeper than maxDepth levels.
bool isJsonNestingWithin(std::string_view text, int maxDepth = kMaxJsonNesting);

// The property tree of a JSON text from outside. A text nested deeper than kMaxJsonNesting, or
// one that is not JSON, throws json_parser_error.
boost::property_tree::ptree readJsonTree(const std::string& text);

// An upper bound of the values in text (objects, arrays, members, elements), counting the
// brackets and commas outside string literals; it stops counting once past stopAbove, so a
// hostile text costs no more than the bound it breaks.
size_t jsonValueCount(std::string_view text, size_t stopAbove = SIZE_MAX);

}  // namespace QNLib
