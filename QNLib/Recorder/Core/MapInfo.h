// The recorder's store of site maps: the children of the configuration's "Maps" slot, each with
// an Id and a Name and the items placed on it as its children. Every change saves the
// configuration. Used on the recorder service thread only.
#pragma once

#include <string>

#include "QNLib/Container/QNContainer.h"

namespace QNLib::Recorder {
class Recorder;
}

namespace QNLib::Recorder::CRUD {

class IRecorderMapInfo {
public:
    virtual ~IRecorderMapInfo() = default;
    // The live "Maps" slot, read in place; null when the configuration has none.
    virtual Container* getMaps() = 0;
    // A new map named by map's Name (nothing else of map is taken): 0 and its Id in id; -10
    // without a Name, -20 without a configuration, -30 without a "Maps" slot, with message set.
    virtual int addMap(Container* map, int& id, std::string& message) = 0;
    // 0, or -1 when no map has the Id (nothing is saved then).
    virtual int removeMap(int id) = 0;
    // The map takes map's Name and map's children as its items (the same containers, now
    // parented to the stored map; the caller keeps only its references to them and must not
    // release their subtrees); its old items go. 0, or -1 when no map has the Id.
    virtual int updateMap(int id, Container* map) = 0;
};

class MapInfo : public IRecorderMapInfo {
public:
    // recorder owns the store and outlives every use of it.
    explicit MapInfo(Recorder* recorder) : recorder_(recorder) {}
    MapInfo(const MapInfo&) = delete;
    MapInfo& operator=(const MapInfo&) = delete;

    Container* getMaps() override;
    int addMap(Container* map, int& id, std::string& message) override;
    int removeMap(int id) override;
    int updateMap(int id, Container* map) override;

private:
    Recorder* recorder_;
};

}  // namespace QNLib::Recorder::CRUD
