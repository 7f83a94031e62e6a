// The site maps in the configuration tree.
#include "QNLib/Recorder/Core/MapInfo.h"

#include <algorithm>
#include <vector>

#include "QNLib/Recorder/Core/Recorder.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::Recorder::CRUD {

namespace {

int refuse(std::string& message, const char* text, int code) {
    message = text;
    logErrorCode(__FILE__, __LINE__, text, code);
    return code;
}

// Lets go of a map's items; an item that is kept (one of keep) keeps its own children.
void dropItems(Container* map, const std::vector<AutoContainer>& keep = {}) {
    for (int i = 0; i < map->getChildrenCount(); ++i) {
        Container* item = map->getChildAt(i);
        const bool kept =
            std::any_of(keep.begin(), keep.end(), [item](const AutoContainer& k) { return k.get() == item; });
        if (!kept) item->releaseChildren(true);
    }
    map->removeAllChildren();
}

}  // namespace

Container* MapInfo::getMaps() {
    QN_ASSERT_SERVICE_THREAD();
    Container* root = recorder_->getConfiguration();
    return root ? root->getNamedChild(ctMaps) : nullptr;
}

int MapInfo::addMap(Container* map, int& id, std::string& message) {
    QN_ASSERT_SERVICE_THREAD();
    if (!map || !map->hasParam(Name, true)) return refuse(message, "missing map name", -10);
    Container* root = recorder_->getConfiguration();
    if (!root) return refuse(message, "missing recorder", -20);
    Container* maps = root->getNamedChild(ctMaps);
    if (!maps) return refuse(message, "missing maps", -30);

    // Until the slot has an Id of its own, the lookup reads the recorder's Id through the parent.
    // A map already there with a higher Id (a configuration written without the counter) is
    // never given out again.
    int last = maps->getParamInt(Id, true);
    for (int i = 0; i < maps->getChildrenCount(); ++i)
        last = std::max(last, maps->getChildAt(i)->getParamInt(Id, false));
    id = last + 1;
    maps->setParamInt(Id, id);
    Container* stored = maps->addNewChild();
    stored->setParamInt(Id, id);
    stored->setParam(Name, map->getParam(Name, true));
    recorder_->save();
    return 0;
}

int MapInfo::removeMap(int id) {
    QN_ASSERT_SERVICE_THREAD();
    Container* maps = getMaps();
    Container* map = maps ? maps->findChildByIntParam(Id, id) : nullptr;
    if (!map) {
        logErrorCode(__FILE__, __LINE__, "map not found", id);
        return -1;
    }
    dropItems(map);
    maps->removeChild(map);
    recorder_->save();
    return 0;
}

int MapInfo::updateMap(int id, Container* map) {
    QN_ASSERT_SERVICE_THREAD();
    Container* maps = getMaps();
    Container* stored = maps ? maps->findChildByIntParam(Id, id) : nullptr;
    if (!stored || !map) {
        logErrorCode(__FILE__, __LINE__, "map not found", id);
        return -1;
    }
    const std::string name = map->getParam(Name, true);
    // Held while the old items go: the given items may be the stored map's own.
    std::vector<AutoContainer> items;
    for (int i = 0; i < map->getChildrenCount(); ++i) items.emplace_back(map->getChildAt(i));
    stored->setParam(Name, name);
    dropItems(stored, items);
    for (const AutoContainer& item : items) stored->addChild(item.get());
    recorder_->save();
    return 0;
}

}  // namespace QNLib::Recorder::CRUD
