// A namespace-tolerant reader of XML replies (ONVIF, UPnP, routers): a property tree of the
// document, queried by "/"-separated paths whose elements match element names by suffix, so
// "Envelope/Body" finds "s:Envelope/s:Body" without naming the prefixes.
#pragma once

#include <boost/property_tree/ptree.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QNLib::Util {

class XmlParser {
public:
    using Ptr = std::shared_ptr<XmlParser>;
    using Tree = boost::property_tree::ptree;

    // Documents nested deeper than this are refused before parsing: the reader, the tree's copy
    // and its destructor all recurse once per level.
    static constexpr int kMaxDepth = 256;

    // Reads the text with the property tree's XML reader and no flags: comments stay as
    // "<xmlcomment>" children, texts are not trimmed, attributes sit in an "<xmlattr>" child, and
    // only the predefined and numeric entities are expanded. Malformed text, or nesting deeper
    // than kMaxDepth, throws boost::property_tree::xml_parser_error; callers catch and log it.
    explicit XmlParser(const std::string& xml);
    // Holds a copy of an already read tree (one subtree of another document).
    explicit XmlParser(const Tree& tree);

    // Copyable: the tree is copied.
    XmlParser(const XmlParser&) = default;
    XmlParser& operator=(const XmlParser&) = default;

    // The text at path. With a "/" only the first child matching the first element is descended
    // into; a last element "@name" reads the attribute of that exact name. Empty when nothing
    // matches; never throws for a missing element.
    std::optional<std::string> getValue(const std::string& path) const;
    // A new parser per subtree matching path, in document order; with a "/" every matching child
    // is descended into. "@" has no special meaning here.
    std::vector<Ptr> getChildren(const std::string& path) const;
    // The first of getChildren, or null.
    Ptr getFirstChild(const std::string& path) const;

    const Tree& tree() const { return tree_; }

private:
    Tree tree_;
};

}  // namespace QNLib::Util
