// A started recorder for the users, accounts and maps tests, and containers as the resource
// handlers hand them over.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Container/QNContainerArchive.h"
#include "tests/recorder/RecorderFixture.h"

namespace QNTest {

// Lets go of the whole tree at the end of the scope, as a handler does with what it built.
class OwnedTree {
public:
    explicit OwnedTree(QNLib::AutoContainer tree = QNLib::Container::create()) : tree_(std::move(tree)) {}
    // A tree read from an archive, whose plain children hold one reference more.
    struct Loaded {
        QNLib::AutoContainer tree;
    };
    explicit OwnedTree(Loaded loaded) : tree_(std::move(loaded.tree)), loaded_(true) {}
    ~OwnedTree() {
        if (tree_) release(tree_.get(), loaded_);
    }
    OwnedTree(const OwnedTree&) = delete;
    OwnedTree& operator=(const OwnedTree&) = delete;
    QNLib::Container* operator->() const { return tree_.get(); }
    QNLib::Container* get() const { return tree_.get(); }

private:
    // Children and named children, all the way down.
    static void release(QNLib::Container* c, bool loaded) {
        for (int i = 0; i < c->getChildrenCount(); ++i) {
            release(c->getChildAt(i), loaded);
            if (loaded) c->getChildAt(i)->release();
        }
        std::vector<QNLib::ContainerType> types;
        for (int i = 0; i < c->getNamedChildrenCount(); ++i) {
            QNLib::ContainerType type;
            QNLib::Container* named = nullptr;
            if (c->getNamedChildAt(i, type, named) == 0 && named) {
                release(named, loaded);
                types.push_back(type);
            }
        }
        for (QNLib::ContainerType type : types) c->removeNamedChild(type);
        c->releaseChildren(false);
    }

    QNLib::AutoContainer tree_;
    bool loaded_ = false;
};

class StartedRecorderFixture : public RecorderFixture {
protected:
    void SetUp() override { ASSERT_EQ(0, startRecorder()); }

    // The configuration as the last save wrote it.
    OwnedTree::Loaded savedConfiguration() const {
        std::ifstream in(configFile(), std::ios::binary);
        QNLib::AutoContainer root = QNLib::Container::create();
        QNLib::loadContainerArchive(in, root);
        return {root};
    }
    // The ".2" copy appears at every save; gone after this until the next one.
    void forgetSaves() { std::filesystem::remove(configFile() + ".2"); }
    bool savedSince() const { return std::filesystem::exists(configFile() + ".2"); }

    QNLib::Container* slot(QNLib::ContainerType type) {
        return recorder_->getConfiguration()->obtainNamedChild(type);
    }
};

}  // namespace QNTest
