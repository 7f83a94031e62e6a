// Writing containers to JSON and reading them back through Boost's property tree.
#include "QNLib/Container/QNContainerJson.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/Util/JsonNesting.h"
#include "QNLib/Util/Log.h"

namespace QNLib::ContainerJson {

namespace pt = boost::property_tree;

namespace {

constexpr const char* kChildrenKey = "children";

bool isListed(const ParamList& list, ParamName code) {
    return !list || std::find(list->begin(), list->end(), code) != list->end();
}

// Keys are read as paths with "." as separator, as the tree's own put and get read them.
pt::ptree::path_type pathOf(const std::string& key) {
    return pt::ptree::path_type(key, '.');
}

std::string writeTree(const Container* container, const pt::ptree& tree) {
    // API peers read an empty container as the empty JSON string, which is what the writer gives
    // for an empty node anywhere but at the top.
    if (tree.empty() && tree.data().empty()) return "\"\"\n";
    try {
        std::ostringstream out;
        pt::write_json(out, tree, true);
        return out.str();
    } catch (const std::exception& e) {
        const std::string name = container ? container->getParam(Name, true) : std::string();
        logException(__FILE__, __LINE__, e, name.c_str());
        return "{}";
    }
}

// Frees what a half-built container holds before it is dropped (containers never release their
// children themselves).
struct ChildrenGuard {
    AutoContainer& container;
    bool done = false;
    ~ChildrenGuard() {
        if (!done && container) container->releaseChildren(true);
    }
};

}  // namespace

pt::ptree toTree(const Container* container, const ParamList& list, const ExtraPairs& extra,
                 bool withChildren) {
    pt::ptree tree;
    if (!container) return tree;
    for (const auto& [code, text] : container->getParams().entries())
        if (isListed(list, code)) tree.put(pathOf(paramNameToString(code)), text);
    for (const auto& [key, text] : extra) tree.put(pathOf(key), text);
    if (withChildren) addChildren(container, list, tree);
    return tree;
}

void addChildren(const Container* container, const ParamList& list, pt::ptree& tree) {
    if (!container || container->getChildrenCount() == 0) return;
    pt::ptree children;
    for (int i = 0; i < container->getChildrenCount(); ++i)
        children.push_back({"", toTree(container->getChildAt(i), list, {}, true)});
    tree.add_child(pathOf(kChildrenKey), children);
}

std::string toJsonFiltered(const Container* container, bool withChildren, const ParamList& list,
                           const ExtraPairs& extra) {
    return writeTree(container, toTree(container, list, extra, withChildren));
}

std::string toJson(const Container* container, bool withChildren) {
    return toJsonFiltered(container, withChildren, std::nullopt, {});
}

std::string toJsonFlat(const Container* container) {
    return toJson(container, false);
}

std::string childrenToJsonArray(const Container* container, bool withChildren, const ParamList& list,
                                const ExtraPairs& extra) {
    std::string out = "[";
    const int count = container ? container->getChildrenCount() : 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ",";
        out += toJsonFiltered(container->getChildAt(i), withChildren, list, extra);
    }
    out += "]";
    return out;
}

void setParamFromText(ParamName code, Container* container, const std::string& text) {
    if (!container || text.empty()) return;
    if (text == "true")
        container->setParam(code, "1");
    else if (text == "false")
        container->setParam(code, "0");
    else
        container->setParam(code, text);
}

AutoContainer fromTree(const pt::ptree& tree, const ParamList& list, bool withChildren) {
    AutoContainer container;
    ChildrenGuard guard{container};
    try {
        container = Container::create();
        if (!list) {
            for (const auto& [key, value] : tree) {
                if (!value.empty()) continue;  // an object or an array has no text
                if (const ParamName code = paramNameFromString(key); code != 0)
                    setParamFromText(code, container.get(), value.data());
            }
        } else {
            for (ParamName code : *list)
                if (auto value = tree.get_child_optional(pathOf(paramNameToString(code))))
                    setParamFromText(code, container.get(), value->data());
        }
        if (withChildren)
            if (auto children = tree.get_child_optional(pathOf(kChildrenKey)))
                for (const auto& entry : *children)
                    if (AutoContainer child = fromTree(entry.second, list, false))
                        container->addChild(child.get());
    } catch (const std::exception& e) {
        logException(__FILE__, __LINE__, e, "");
        return {};
    }
    guard.done = true;
    return container;
}

AutoContainer fromJson(const std::string& text, const ParamList& list, bool withChildren, size_t maxValues) {
    // Request bodies may carry passwords: the log lines name the fault and the size, not the text.
    if (!isJsonNestingWithin(text)) {
        logErrorCode(__FILE__, __LINE__, "JSON text nested too deeply, bytes", static_cast<int>(text.size()));
        return {};
    }
    if (jsonValueCount(text, maxValues) > maxValues) {
        logErrorCode(__FILE__, __LINE__, "JSON text with too many values, the most taken",
                     static_cast<int>(std::min<size_t>(maxValues, INT32_MAX)));
        return {};
    }
    pt::ptree tree;
    try {
        std::istringstream in(text);
        pt::read_json(in, tree);
    } catch (const pt::ptree_error& e) {
        logExceptionCode(__FILE__, __LINE__, e, static_cast<int>(text.size()));
        return {};
    }
    return fromTree(tree, list, withChildren);
}

}  // namespace QNLib::ContainerJson
