/*
 * Answers requests for static web files from a memory cache built once at construction. The
 * constructor sets up the content types and the resolved root, then loadFolder walks the tree and
 * hands regular files to loadFile, which stores their bytes in files_ under the relative name.
 * list and get read only that map, so a change on disk shows after the next construction.
 * setFileParams touches only fileParams_, where get looks to choose between the raw bytes and a
 * filled copy.
 */
#include "QNLib/HttpServer/CRUD/FileResponder.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "QNLib/HttpServer/CRUD/WebArchive.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNFile.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::HttpServer::CRUD {

namespace fs = std::filesystem;

namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    });
    return text;
}

// Whether path, with every link resolved, lies in root (itself canonical).
bool staysInside(const fs::path& path, const fs::path& root, fs::path& resolved) {
    std::error_code ec;
    resolved = fs::canonical(path, ec);
    if (ec) return false;  // a dangling link
    const auto [rootEnd, pathEnd] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    return rootEnd == root.end();
}

// The request target as the server received it. Until the servers' own field joins the request
// record, the target is the one the record has.
template <class R>
const std::string& requestTarget(const R& request) {
    if constexpr (requires { request.url; })
        return request.url;
    else
        return request.uri;
}

}  // namespace

FileResponder::FileResponder(std::string urlPrefix, const fs::path& webFolder,
                             const std::vector<uint8_t>& archive)
    : urlPrefix_(std::move(urlPrefix)), root_(webFolder) {
    QN_ASSERT_SERVICE_THREAD();
    contentTypes_ = {{".css", "text/css"},     {".js", "application/javascript"},
                     {".gif", "image/gif"},    {".png", "image/png"},
                     {".jpg", "image/jpg"},    {".html", "text/html"},
                     {".ico", "image/x-icon"}, {"", "text/html"}};
    std::error_code ec;
    // Must run before canonical below, which fails on a folder that does not exist.
    if (!archive.empty() && !fs::is_directory(webFolder, ec)) unpackWebArchive(archive, webFolder);
    canonicalRoot_ = fs::canonical(webFolder, ec);
    if (ec) {
        logErrorString(__FILE__, __LINE__, "web folder not found: " + ec.message(), webFolder.c_str());
        return;
    }
    loadFolder(webFolder);
}

void FileResponder::setFileParams(const std::string& fileName, AutoContainer params) {
    fileParams_[lowerCase(fileName)] = std::move(params);
}

void FileResponder::loadFolder(const fs::path& folder) {
    try {
        fs::path resolved;
        // A link to a folder that is being walked would walk it again without end.
        if (!staysInside(folder, canonicalRoot_, resolved) || !walking_.insert(resolved).second) return;
        // Takes the folder out of walking_ on return and on an exception alike. It keeps its own
        // copy because the loop overwrites resolved. As the set holds only the current chain, two
        // sibling links to one folder are both loaded, each under its own name.
        const struct Leave {
            std::set<fs::path>& walking;
            fs::path folder;
            ~Leave() { walking.erase(folder); }
        } leave{walking_, resolved};
        std::vector<fs::path> entries;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            entries.push_back(entry.path());
        std::sort(entries.begin(), entries.end());
        for (const fs::path& path : entries) {
            const fs::file_status link = fs::symlink_status(path);
            if (fs::is_symlink(link) && !staysInside(path, canonicalRoot_, resolved)) {
                logErrorString(__FILE__, __LINE__,
                               "web folder link leads out of the folder or nowhere, not followed",
                               path.c_str());
                continue;
            }
            const fs::file_status target = fs::status(path);
            if (fs::is_directory(target)) {
                loadFolder(path);
            } else if (fs::is_regular_file(target)) {
                loadFile(path);
            } else {
                // A pipe or a device would block or never end the read.
                logErrorString(__FILE__, __LINE__, "web folder entry is not a file, not loaded",
                               path.c_str());
            }
        }
    } catch (const std::exception& ex) {
        // Ends this folder only: the caller's loop goes on with its next entry, and files already
        // cached stay.
        logExceptionString(__FILE__, __LINE__, ex, folder.string());
    }
}

void FileResponder::loadFile(const fs::path& path) {
    if (!contentTypeOf(path.filename().string(), true)) return;
    std::vector<uint8_t> bytes;
    if (readFile(path.string(), bytes) != 0) return;  // logged with the path and the cause
    // root_ is the folder as the constructor got it, and the walked paths start with that same
    // spelling. canonicalRoot_ would not match them when the folder is reached through a link.
    const std::string name = path.lexically_relative(root_).generic_string();
    // Compares the whole relative name, so only the top index.html becomes the page that list
    // sends. The copy has to come before the move below gives the bytes away.
    if (name == "index.html") files_[""] = bytes;
    files_[name] = std::move(bytes);
}

const std::string* FileResponder::contentTypeOf(const std::string& name, bool emptyAllowed) const {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos && !emptyAllowed) return nullptr;
    // The last dot counts: "a.min.js" gives ".js", while "v1.2/readme" gives ".2/readme", which no
    // entry has, so the result is null.
    const auto found = contentTypes_.find(dot == std::string::npos ? std::string() : name.substr(dot));
    return found == contentTypes_.end() ? nullptr : &found->second;
}

void FileResponder::list(const Request&, const std::shared_ptr<Responder>& responder) {
    QN_ASSERT_SERVICE_THREAD();
    const auto index = files_.find("");
    if (index == files_.end()) {
        responder->sendNotFound();
        return;
    }
    responder->sendData("text/html", index->second.data(), index->second.size());
}

void FileResponder::get(const Request& request, const std::shared_ptr<Responder>& responder,
                        const std::string&) {
    QN_ASSERT_SERVICE_THREAD();
    const std::string& url = requestTarget(request);
    // The prefix is cut off by its length, not compared: "/qn/login.html?x=1" with "/qn/" gives
    // "login.html?x=1", then "login.html". The name is only a key into files_ and never opens a
    // path on disk.
    std::string name = url.size() > urlPrefix_.size() ? url.substr(urlPrefix_.size()) : "";
    name = name.substr(0, name.find('?'));
    const auto file = files_.find(name);
    const std::string* contentType = file == files_.end() ? nullptr : contentTypeOf(name, false);
    if (!contentType) {
        responder->sendNotFound();
        return;
    }
    const auto params = fileParams_.find(lowerCase(name));
    if (params == fileParams_.end() || !params->second) {
        responder->sendData(*contentType, file->second.data(), file->second.size());
        return;
    }
    // Fills a copy, so the cached bytes keep their placeholders for the next request.
    const std::string filled =
        params->second->substituteTemplate(std::string(file->second.begin(), file->second.end()));
    responder->sendData(*contentType, filled.data(), filled.size());
}

}  // namespace QNLib::HttpServer::CRUD
