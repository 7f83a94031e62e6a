// The recorder's HTTP API as the service builds it at start, before any server: the API object
// with one resource handler per route, each given the recorder interface it works on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "QNLib/HttpServer/Api/HttpRecorderApi.h"

namespace QNLib::HttpServer {

// The prefix of the web front end's route and the URL prefix its files are served under.
inline constexpr const char* kWebRoute = "/qn";
inline constexpr const char* kWebUrlPrefix = "/qn/";

// The API object over a started recorder with its route table: camera status, recording info, the
// cameras, the camera types, users, schedules, storage, space used, the system, the FTP and mail
// accounts, the FTP history, the test mail, the push subscriptions, the maps, the cloud link,
// live video and pictures, PTZ and presets, motion areas, the cameras found on the network and
// the web front end, whose files are storageFolder/web (unpacked from webArchive, the front end's
// ZIP bytes, when that folder is missing); login.html shows the recorder's id. httpPortSet tells
// whether the configured HTTP port is not 0; access does not depend on it. Every other path
// answers "unexpected request".
std::shared_ptr<HttpRecorderApi> createRecorderApi(const std::shared_ptr<Recorder::Recorder>& recorder,
                                                   const std::filesystem::path& storageFolder,
                                                   const std::vector<uint8_t>& webArchive, bool httpPortSet);
// The same routes entered into an API object made elsewhere (a test's, with its own clock).
void addRecorderRoutes(HttpRecorderApi& api, const std::shared_ptr<Recorder::Recorder>& recorder,
                       const std::filesystem::path& storageFolder, const std::vector<uint8_t>& webArchive);

}  // namespace QNLib::HttpServer
