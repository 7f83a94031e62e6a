// Helpers of the model-tree tests: freeing whole trees (a container never releases what lies below
// it), a structural dump to compare trees, and a device type to bind containers to.
#pragma once

#include <set>
#include <string>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/BaseHttpApi.h"

namespace QNTest {

// Releases everything below c, named slots included, depth first; c itself stays to its owner.
inline void emptyTree(QNLib::Container* c) {
    while (c->getNamedChildrenCount() > 0) {
        QNLib::ContainerType type{};
        QNLib::Container* named = nullptr;
        c->getNamedChildAt(0, type, named);
        if (named) emptyTree(named);
        c->removeNamedChild(type);
    }
    for (int i = 0; i < c->getChildrenCount(); ++i) emptyTree(c->getChildAt(i));
    c->releaseChildren(false);
}

// An AutoContainer that empties its tree before it lets go of the root.
class TreeGuard {
public:
    explicit TreeGuard(QNLib::AutoContainer root) : root_(std::move(root)) {}
    TreeGuard(TreeGuard&& other) noexcept = default;
    TreeGuard(const TreeGuard&) = delete;
    TreeGuard& operator=(const TreeGuard&) = delete;
    ~TreeGuard() {
        if (root_) emptyTree(root_.get());
    }
    QNLib::Container* get() const { return root_.get(); }
    QNLib::Container* operator->() const { return root_.get(); }
    const QNLib::AutoContainer& root() const { return root_; }

private:
    QNLib::AutoContainer root_;
};

struct DumpOptions {
    bool withUuids = true;
};

// Parameters, resolutions, capability codes, children and named slots, one line per item, indented
// by depth; equal dumps mean equal trees for every stored member.
inline void dumpInto(const QNLib::Container* c, std::string& out, int depth, const DumpOptions& options) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    for (int i = 0; i < c->getParamsCount(); ++i) {
        QNLib::ParamName code{};
        std::string text;
        c->getParamAt(i, code, text);
        if (!options.withUuids && (code == QNLib::UUID || code == QNLib::CurrentUUID)) continue;
        out += indent + std::to_string(code) + "=" + text + "\n";
    }
    for (const QNLib::Resolution& r : c->getResolutions())
        out +=
            indent + "res " + std::to_string(r.width) + "x" + std::to_string(r.height) + " " + r.name + "\n";
    for (const auto& [key, capability] : c->getOwnCapabilities().keyedEntries())
        out += indent + "cap " + std::to_string(key) + " " +
               std::to_string(static_cast<int>(capability.getKind())) + " " + capability.getDefaultString() +
               "/" + std::to_string(capability.getDefaultInt()) + " " +
               std::to_string(capability.getFlags()) + " " + std::to_string(capability.getValuesCount()) +
               "\n";
    for (int i = 0; i < c->getChildrenCount(); ++i) {
        out += indent + "child\n";
        dumpInto(c->getChildAt(i), out, depth + 1, options);
    }
    for (int i = 0; i < c->getNamedChildrenCount(); ++i) {
        QNLib::ContainerType type{};
        QNLib::Container* named = nullptr;
        c->getNamedChildAt(i, type, named);
        out += indent + "slot " + std::to_string(type) + "\n";
        dumpInto(named, out, depth + 1, options);
    }
}

inline std::string dumpTree(const QNLib::Container* c, DumpOptions options = {}) {
    std::string out;
    dumpInto(c, out, 0, options);
    return out;
}

// Every child's and named child's parent link points at the container that holds it.
inline bool parentLinksHold(const QNLib::Container* c) {
    for (int i = 0; i < c->getChildrenCount(); ++i) {
        const QNLib::Container* child = c->getChildAt(i);
        if (child->getParent() != c || !parentLinksHold(child)) return false;
    }
    for (int i = 0; i < c->getNamedChildrenCount(); ++i) {
        QNLib::ContainerType type{};
        QNLib::Container* named = nullptr;
        c->getNamedChildAt(i, type, named);
        if (named->getParent() != c || !parentLinksHold(named)) return false;
    }
    return true;
}

// A device type with its own id, sizes and capabilities, for binding containers in tests.
class FakeDeviceApi : public QNLib::BaseHttpApi {
public:
    explicit FakeDeviceApi(std::string typeId) : typeId_(std::move(typeId)) {}
    int getCategory() const override { return 1; }
    std::string getFriendlyName() const override { return "Fake | " + typeId_; }
    std::string getDeviceType() const override { return typeId_; }
    const std::set<QNLib::Resolution>* getResolutions() const override {
        return resolutions_.empty() ? nullptr : &resolutions_;
    }
    const QNLib::CapabilityList* getCapabilities() const override { return &capabilities_; }

    std::set<QNLib::Resolution> resolutions_;
    QNLib::CapabilityList capabilities_;

private:
    std::string typeId_;
};

}  // namespace QNTest
