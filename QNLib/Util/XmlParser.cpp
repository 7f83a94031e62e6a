// The XML reader over Boost.PropertyTree and its suffix-matching path queries.
#include "QNLib/Util/XmlParser.h"

#include <algorithm>
#include <boost/property_tree/xml_parser.hpp>
#include <cctype>
#include <cstring>
#include <sstream>

namespace QNLib::Util {
namespace {

using Tree = XmlParser::Tree;

[[noreturn]] void refuse(const std::string& xml, const char* message, size_t offset) {
    // The same exception, with a line number, as the reader's own errors.
    const auto line = std::count(xml.begin(), xml.begin() + static_cast<std::ptrdiff_t>(offset), '\n') + 1;
    throw boost::property_tree::xml_parser_error(message, "", static_cast<unsigned long>(line));
}

// The position after the construct that begins at pos with "<!" or "<?", skipped as the reader
// skips it; xml.size() when it does not end.
size_t skipMarkup(const std::string& xml, size_t pos) {
    auto skipTo = [&](const char* end, size_t from) {
        const size_t at = xml.find(end, from);
        return at == std::string::npos ? xml.size() : at + std::strlen(end);
    };
    if (xml.compare(pos, 2, "<?") == 0) return skipTo("?>", pos + 2);
    if (xml.compare(pos, 4, "<!--") == 0) return skipTo("-->", pos + 4);
    if (xml.compare(pos, 9, "<![CDATA[") == 0) return skipTo("]]>", pos + 9);
    if (xml.compare(pos, 9, "<!DOCTYPE") == 0 && pos + 9 < xml.size() &&
        std::isspace(static_cast<unsigned char>(xml[pos + 9]))) {
        // The internal subset in brackets may hold ">" of its own; quotes are not looked at.
        int brackets = 0;
        for (size_t i = pos + 9; i < xml.size(); ++i) {
            if (xml[i] == '[')
                ++brackets;
            else if (xml[i] == ']' && brackets > 0)
                --brackets;
            else if (xml[i] == '>' && brackets == 0)
                return i + 1;
        }
        return xml.size();
    }
    return skipTo(">", pos + 2);  // any other "<!" declaration
}

// Refuses element nesting deeper than kMaxDepth without recursing. The count never falls below
// the depth the reader would build: every start tag that is not self-closing opens a level,
// every end tag closes one, and markup that the reader does not turn into elements is skipped as
// the reader skips it.
void checkDepth(const std::string& xml) {
    int depth = 0;
    size_t pos = 0;
    while ((pos = xml.find('<', pos)) != std::string::npos) {
        if (pos + 1 < xml.size() && (xml[pos + 1] == '!' || xml[pos + 1] == '?')) {
            pos = skipMarkup(xml, pos);
            continue;
        }
        const bool endTag = pos + 1 < xml.size() && xml[pos + 1] == '/';
        char quote = 0;  // attribute values may hold ">"
        size_t i = pos + 1;
        for (; i < xml.size(); ++i) {
            const char c = xml[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (i >= xml.size()) return;  // an unterminated tag: the reader reports it
        if (endTag) {
            if (--depth < 0) refuse(xml, "end tag without a start tag", pos);
        } else if (xml[i - 1] != '/') {
            if (++depth > XmlParser::kMaxDepth) refuse(xml, "elements nested too deeply", pos);
        }
        pos = i + 1;
    }
}

bool matches(const std::string& name, const std::string& element) {
    return name.size() >= element.size() &&
           name.compare(name.size() - element.size(), element.size(), element) == 0;
}

std::optional<std::string> valueAt(const Tree& tree, const std::string& path) {
    const size_t slash = path.find('/');
    if (slash != std::string::npos) {
        const std::string first = path.substr(0, slash);
        for (const auto& child : tree)
            if (matches(child.first, first)) return valueAt(child.second, path.substr(slash + 1));
        return std::nullopt;
    }
    if (!path.empty() && path[0] == '@') {
        const auto attributes = tree.find("<xmlattr>");
        if (attributes == tree.not_found()) return std::nullopt;
        // By exact name: an attribute's own prefix is part of it.
        const auto attribute = attributes->second.find(path.substr(1));
        if (attribute == attributes->second.not_found()) return std::nullopt;
        return attribute->second.data();
    }
    for (const auto& child : tree)
        if (matches(child.first, path)) return child.second.data();
    return std::nullopt;
}

void childrenAt(const Tree& tree, const std::string& path, std::vector<XmlParser::Ptr>& out) {
    const size_t slash = path.find('/');
    if (slash != std::string::npos) {
        const std::string first = path.substr(0, slash);
        const std::string rest = path.substr(slash + 1);
        for (const auto& child : tree)
            if (matches(child.first, first)) childrenAt(child.second, rest, out);
        return;
    }
    for (const auto& child : tree)
        if (matches(child.first, path)) out.push_back(std::make_shared<XmlParser>(child.second));
}

}  // namespace

XmlParser::XmlParser(const std::string& xml) {
    checkDepth(xml);
    std::istringstream in(xml);
    boost::property_tree::read_xml(in, tree_, 0);
}

XmlParser::XmlParser(const Tree& tree) : tree_(tree) {}

std::optional<std::string> XmlParser::getValue(const std::string& path) const {
    return valueAt(tree_, path);
}

std::vector<XmlParser::Ptr> XmlParser::getChildren(const std::string& path) const {
    std::vector<Ptr> out;
    childrenAt(tree_, path, out);
    return out;
}

XmlParser::Ptr XmlParser::getFirstChild(const std::string& path) const {
    auto children = getChildren(path);
    return children.empty() ? nullptr : children.front();
}

}  // namespace QNLib::Util
