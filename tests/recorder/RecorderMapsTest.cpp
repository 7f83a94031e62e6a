// The recorder's store of site maps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QNLib/Recorder/Core/MapInfo.h"
#include "QNLib/Recorder/Core/Recorder.h"
#include "tests/recorder/RecorderUsersSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace QNLib;
using QNTest::OwnedTree;

// Runs the map store of a started recorder and checks both the live tree and the configuration
// that was saved. The helpers fetch the store and its list anew on every call, so a test sees the
// list as it is after each change. Tests add maps through the store itself, then compare Ids,
// names and items, and use the fixture's record of saves to tell a refused call from one that
// changed something.
class RecorderMapsTest : public QNTest::StartedRecorderFixture {
protected:
    QNLib::Recorder::CRUD::IRecorderMapInfo& store() { return *recorder_->getMapInfo(); }
    Container* maps() { return store().getMaps(); }
    // The Id comes back through the out parameter. A refusal is reported without ending the test,
    // and 0 is returned if the store left the Id alone.
    int add(const std::string& name) {
        OwnedTree map;
        map->setParam(Name, name);
        int id = 0;
        std::string message;
        EXPECT_EQ(0, store().addMap(map.get(), id, message)) << message;
        return id;
    }
    // Ids in list order, so a comparison also checks that new maps go to the end and that a
    // removal keeps the order of the rest.
    std::vector<int> ids() {
        std::vector<int> out;
        for (int i = 0; i < maps()->getChildrenCount(); ++i)
            out.push_back(maps()->getChildAt(i)->getParamInt(Id, false));
        return out;
    }
};

TEST_F(RecorderMapsTest, FirstIdFollowsTheRecorderIdAndIdsAreNeverReused) {
    struct Case {
        const char* recorderId;
        int first;
    };
    // With no counter yet, the first Id is the number the recorder's Id starts with, plus one:
    // "41a7-uuid" gives 41 and so 42, while "b3c1-uuid" starts with no digit, counts as 0 and
    // gives 1.
    for (const Case& c : {Case{"41a7-uuid", 42}, Case{"b3c1-uuid", 1}, Case{"7", 8}}) {
        SCOPED_TRACE(c.recorderId);
        // The counter is the Id of the list itself. It has to go before each case, or numbering
        // would carry on from the previous one instead of starting from the recorder's Id.
        maps()->removeParam(Id);
        while (maps()->getChildrenCount() > 0)
            store().removeMap(maps()->getChildAt(0)->getParamInt(Id, false));
        recorder_->getConfiguration()->setParam(Id, c.recorderId);
        const int n = add("ground floor");
        EXPECT_EQ(n, c.first);
        EXPECT_EQ(add("first floor"), n + 1);
        EXPECT_EQ(add("garden"), n + 2);
        // For a first Id of 42, removing 43 leaves 42 and 44. The next map gets 45, so the gap
        // isn't filled.
        ASSERT_EQ(0, store().removeMap(n + 1));
        EXPECT_EQ(add("roof"), n + 3);
        EXPECT_EQ(ids(), (std::vector<int>{n, n + 2, n + 3}));
        ASSERT_EQ(0, store().removeMap(n + 3));
        EXPECT_EQ(add("cellar"), n + 4) << "not even the last Id comes back";
    }
    // The recorder's Id is still "7" here, which would give 8. Getting 42 shows that an existing
    // counter takes precedence.
    maps()->setParamInt(Id, 41);
    EXPECT_EQ(add("annex"), 42);

    OwnedTree saved(savedConfiguration());
    const Container* savedMaps = saved->getNamedChild(ctMaps);
    ASSERT_NE(savedMaps, nullptr);
    EXPECT_EQ(savedMaps->getParamInt(Id, false), 42) << "the counter is saved";
    ASSERT_NE(savedMaps->findChildByIntParam(Id, 42), nullptr);
    EXPECT_EQ(savedMaps->findChildByIntParam(Id, 42)->getParam(Name, false), "annex");
}

TEST_F(RecorderMapsTest, AddTakesOnlyTheName) {
    OwnedTree map;
    map->setParam(Name, "lobby");
    map->setParamInt(X, 10);
    map->addNewChild()->setParamInt(Id, 3);
    int id = 0;
    std::string message;
    ASSERT_EQ(0, store().addMap(map.get(), id, message));
    Container* stored = maps()->findChildByIntParam(Id, id);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getParam(Name, false), "lobby");
    EXPECT_FALSE(stored->hasParam(X, false));
    EXPECT_EQ(stored->getChildrenCount(), 0);
}

TEST_F(RecorderMapsTest, RefusedOperationsChangeAndSaveNothing) {
    const int existing = add("hall");
    // Adding the map above saved the configuration, so that save is forgotten before the refusals
    // are checked.
    forgetSaves();
    QNTest::LogCapture log;
    OwnedTree nameless;
    // A value no call here would assign, so that a refused add writing to the out parameter is
    // noticed.
    int id = 99;
    std::string message;
    EXPECT_EQ(-10, store().addMap(nameless.get(), id, message));
    EXPECT_EQ(message, "missing map name");
    EXPECT_EQ(-10, store().addMap(nullptr, id, message));
    EXPECT_EQ(-1, store().removeMap(existing + 1));
    EXPECT_EQ(-1, store().updateMap(existing + 1, nameless.get()));
    EXPECT_EQ(id, 99);
    EXPECT_TRUE(log.contains("missing map name"));
    EXPECT_FALSE(savedSince());
    EXPECT_EQ(ids(), std::vector<int>{existing});

    maps()->releaseChildren(true);
    recorder_->getConfiguration()->removeNamedChild(ctMaps);
    // This map has a name, so the refusal can only come from the missing list.
    OwnedTree named;
    named->setParam(Name, "x");
    EXPECT_EQ(-30, store().addMap(named.get(), id, message));
    EXPECT_EQ(message, "missing maps");
    EXPECT_EQ(store().getMaps(), nullptr);
    EXPECT_FALSE(recorder_->getConfiguration()->hasNamedChild(ctMaps)) << "not made here";
    EXPECT_FALSE(savedSince());
}

TEST_F(RecorderMapsTest, WithoutAConfigurationTheStoreRefuses) {
    // The second recorder is given the same loop, configuration file and storage folder, so the
    // fixture's own is stopped first.
    stopRecorder();
    QNLib::Recorder::Recorder unstarted(loop_, dataFolder() + "/ssl/", configFile(), storageFolder());
    OwnedTree named;
    named->setParam(Name, "x");
    int id = 0;
    std::string message;
    EXPECT_EQ(-20, unstarted.getMapInfo()->addMap(named.get(), id, message));
    EXPECT_EQ(message, "missing recorder");
    EXPECT_EQ(unstarted.getMapInfo()->getMaps(), nullptr);
}

TEST_F(RecorderMapsTest, UpdateReplacesNameAndItems) {
    const int id = add("plan");
    struct Step {
        const char* name;
        std::vector<int> items;  // each item carries this X
    };
    // Three items, then two, then none: the shrinking lists show that an update replaces the old
    // items rather than adding to them, and that an empty one clears them.
    for (const Step& s : {Step{"plan A", {1, 2, 3}}, Step{"plan B", {4, 5}}, Step{"plan C", {}}}) {
        OwnedTree given;
        given->setParam(Name, s.name);
        given->setParamInt(Y, 77);
        for (int x : s.items) {
            Container* item = given->addNewChild();
            item->setParamInt(X, x);
            item->addNewChild()->setParamInt(Id, x);  // what an item holds travels with it
        }
        ASSERT_EQ(0, store().updateMap(id, given.get()));
        Container* stored = maps()->findChildByIntParam(Id, id);
        EXPECT_EQ(stored->getParam(Name, false), s.name);
        EXPECT_FALSE(stored->hasParam(Y, false));
        std::vector<int> xs;
        for (int i = 0; i < stored->getChildrenCount(); ++i) {
            xs.push_back(stored->getChildAt(i)->getParamInt(X, false));
            EXPECT_EQ(stored->getChildAt(i)->getParent(), stored);
        }
        EXPECT_EQ(xs, s.items);
        // Without this, the given tree and the stored map would both own the same items when the
        // given tree goes out of scope.
        given->releaseChildren(false);  // the map holds the items now
    }

    // The stored map given back to itself keeps its items.
    Container* stored = maps()->findChildByIntParam(Id, id);
    OwnedTree given;
    given->setParam(Name, "again");
    for (int x : {8, 9}) given->addNewChild()->setParamInt(X, x);
    ASSERT_EQ(0, store().updateMap(id, given.get()));
    given->releaseChildren(false);
    // Source and target are the same object here, so clearing the target before taking the
    // source's items would lose both of them.
    ASSERT_EQ(0, store().updateMap(id, stored));
    EXPECT_EQ(stored->getChildrenCount(), 2);
    EXPECT_EQ(stored->getParam(Name, false), "again");

    {
        OwnedTree saved(savedConfiguration());
        const Container* savedMap = saved->getNamedChild(ctMaps)->findChildByIntParam(Id, id);
        ASSERT_NE(savedMap, nullptr);
        EXPECT_EQ(savedMap->getChildrenCount(), 2);
        EXPECT_EQ(savedMap->getChildAt(1)->getParamInt(X, false), 9);
    }
    ASSERT_EQ(0, store().removeMap(id));
    EXPECT_EQ(maps()->getChildrenCount(), 0);
}

}  // namespace
