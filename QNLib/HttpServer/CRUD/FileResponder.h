// The web front end: the static files under the URL prefix "/qn/". At construction the web archive
// is unpacked into the web folder when that folder does not exist yet, and every servable file of
// the folder is read into memory; requests are answered from memory only. A file may carry a
// parameter set whose values fill its placeholders when it is served (login.html gets the
// recorder's id as parameter 1). Built and used on the service thread; the cache never changes
// after construction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/HttpServer/CRUD/BaseCrud.h"

namespace QNLib::HttpServer::CRUD {

class FileResponder : public BaseCrud {
public:
    // archive: the ZIP bytes of the front end, unpacked only when not empty and webFolder is not
    // an existing folder. An existing folder is never unpacked over.
    FileResponder(std::string urlPrefix, const std::filesystem::path& webFolder,
                  const std::vector<uint8_t>& archive);

    // Stores params under the file name in lower case, replacing an earlier set.
    void setFileParams(const std::string& fileName, AutoContainer params);

    // index.html as "text/html", or 404 without one.
    void list(const Request& request, const std::shared_ptr<Responder>& responder) override;
    // The file the request's url names after the prefix, up to its "?" (the id is not used); names
    // and extensions are case-sensitive, and anything not cached answers 404.
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

private:
    void loadFolder(const std::filesystem::path& folder);
    void loadFile(const std::filesystem::path& path);
    // The content type of a name's extension (from its last "."), or null when it has none.
    const std::string* contentTypeOf(const std::string& name, bool emptyAllowed) const;

    std::string urlPrefix_;
    std::map<std::string, std::string> contentTypes_;
    std::map<std::string, std::vector<uint8_t>> files_;  // by name relative to the folder, "/" between
    std::map<std::string, AutoContainer> fileParams_;    // by lower-case file name
    std::filesystem::path root_;                         // the web folder
    std::filesystem::path canonicalRoot_;                // where links must stay
    std::set<std::filesystem::path> walking_;            // the folders being walked, resolved
};

}  // namespace QNLib::HttpServer::CRUD
