// The trees a resource handler is handed for its own (the recorder's copies of its users and
// storage locations, a container read from a request body with its children). A container does
// not release its children when it is dropped, so a handler lets go of such a tree through
// releaseOwnedTree once its reply is written, or holds it in an OwnedTree for the call.
#pragma once

#include <utility>

#include "QNLib/Container/QNContainer.h"

namespace QNLib::HttpServer {

// Releases every node below the tree (recursively) and drops the handler's reference to its root.
// A null tree does nothing.
inline void releaseOwnedTree(AutoContainer& tree) {
    if (tree) tree->releaseChildren(true);
    tree.reset();
}

// Holds one owned tree for the scope of a handler call and releases it on every way out,
// exceptions included.
class OwnedTree {
public:
    explicit OwnedTree(AutoContainer tree) : tree_(std::move(tree)) {}
    ~OwnedTree() { releaseOwnedTree(tree_); }
    OwnedTree(const OwnedTree&) = delete;
    OwnedTree& operator=(const OwnedTree&) = delete;

    Container* get() const { return tree_.get(); }
    Container* operator->() const { return tree_.get(); }
    explicit operator bool() const { return static_cast<bool>(tree_); }

private:
    AutoContainer tree_;
};

}  // namespace QNLib::HttpServer
