// The recorder's site maps under "/qnnvr/map/info" (list, add, get, update, remove, over the
// recorder's map store) and their pictures under "/qnnvr/map/image" (get and replace, one JPEG
// file per map in the map folder).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "QNLib/HttpServer/CRUD/BaseCrud.h"

namespace QNLib::Recorder::CRUD {
class IRecorderMapInfo;
}

namespace QNLib::HttpServer::CRUD {

class MapInfo : public BaseCrud {
public:
    explicit MapInfo(std::shared_ptr<Recorder::CRUD::IRecorderMapInfo> store) : store_(std::move(store)) {}

    void list(const Request& request, const std::shared_ptr<Responder>& responder) override;
    void create(const Request& request, const std::shared_ptr<Responder>& responder) override;
    // The map whose Id text is the path's text exactly ("007" is not map 7).
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;
    void remove(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;

private:
    std::shared_ptr<Recorder::CRUD::IRecorderMapInfo> store_;
};

class MapImage : public BaseCrud {
public:
    MapImage(std::shared_ptr<Recorder::CRUD::IRecorderMapInfo> store, std::filesystem::path folder)
        : store_(std::move(store)), folder_(std::move(folder)) {}

    // The picture, or the placeholder when the map has none.
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;
    // The upload's file part replaces the picture: written aside in the folder, then renamed into
    // place, so a failed write keeps the old picture.
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;

private:
    std::filesystem::path pictureFile(const std::string& id) const { return folder_ / (id + ".jpg"); }

    std::shared_ptr<Recorder::CRUD::IRecorderMapInfo> store_;
    std::filesystem::path folder_;
};

}  // namespace QNLib::HttpServer::CRUD
