/*
 * Unpacks a ZIP archive held in memory into a folder that appears under its final name only when
 * the work is done. Each entry passes a name check, then a link check against its central
 * directory record, before its data is written to a staging folder beside the target. Trouble with
 * one entry is logged and the rest goes on; an exception outside writeEntry removes the staging
 * folder and gives -1.
 */
#include "QNLib/HttpServer/CRUD/WebArchive.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipFileInfo.h>
#include <Poco/Zip/ZipLocalFileHeader.h>
#include <Poco/Zip/ZipStream.h>

#include "QNLib/Util/Log.h"

namespace QNLib::HttpServer::CRUD {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxNameBytes = 1024;
constexpr size_t kMaxPartBytes = 255;  // the longest file name Linux file systems take

// The central directory record as POCO keeps it: the external attributes lie at byte 38, and on
// archives made on Unix their high half is the st_mode of the entry.
constexpr size_t kExternalAttributesAt = 38;

bool isLinkEntry(const Poco::Zip::ZipFileInfo& info) {
    const std::string record = info.createHeader();
    if (record.size() < kExternalAttributesAt + 4) return true;  // unreadable: treated as a link
    // The step through unsigned char keeps bytes from 0x80 up from being sign-extended into the
    // higher bits.
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(record[i])); };
    // The field is little-endian: bytes 40 and 41 holding FF and A1 give 0xA1FF, whose type bits
    // 0xA000 are S_IFLNK. A plain file of mode 0644 gives 0x81A4 and type bits 0x8000.
    const uint32_t mode = byte(kExternalAttributesAt + 2) | byte(kExternalAttributesAt + 3) << 8;
    return (mode & S_IFMT) == S_IFLNK;
}

// Local file headers carry no external attributes, so the mode has to come from this record. The
// pointer leads into the archive object and is valid only as long as that is.
const Poco::Zip::ZipFileInfo* findInfo(const Poco::Zip::ZipArchive& archive, const std::string& name) {
    const auto found = std::find_if(archive.fileInfoBegin(), archive.fileInfoEnd(),
                                    [&](const auto& entry) { return entry.first == name; });
    return found == archive.fileInfoEnd() ? nullptr : &found->second;
}

void skipEntry(const char* why, const std::string& name) {
    logErrorString(__FILE__, __LINE__, std::string("web archive entry skipped: ") + why, name.c_str());
}

// One file entry written to path; a file written in part is removed.
void writeEntry(std::istream& in, const Poco::Zip::ZipLocalFileHeader& header, const fs::path& path) {
    try {
        // An archive need not list a folder before its files, or at all, so the parents are made
        // here.
        fs::create_directories(path.parent_path());
        in.clear();  // reading the archive, or the last entry, left the stream failed
        Poco::Zip::ZipInputStream entry(in, header, true);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot create the file");
        Poco::StreamCopier::copyStream(entry, out);
        // Closed before the check, so that a failure to flush the last buffered bytes, as on a
        // full disk, is noticed.
        out.close();
        if (!out || entry.bad()) throw std::runtime_error("cannot write the file");
    } catch (const std::exception& ex) {
        logExceptionString(__FILE__, __LINE__, ex, "web archive entry " + header.getFileName());
        std::error_code ignored;
        // The error_code form does not throw, which matters here: an exception leaving this
        // handler would end the whole unpacking.
        fs::remove(path, ignored);
    }
}

}  // namespace

bool isSafeEntryName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes || name.front() == '/') return false;
    // A colon as second character is refused after any first character, so "a:b" fails as "C:x"
    // does.
    if (name.size() >= 2 && name[1] == ':') return false;
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\\'; }))
        return false;
    // One final slash is dropped, so "css/" is checked as "css".
    if (name.back() == '/') name.remove_suffix(1);
    size_t start = 0;
    // The "<=" matters: "a//" arrives here as "a/", and after the part "a" start equals the size,
    // which yields the empty part that refuses the name. With "<" it would pass.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.size() > kMaxPartBytes) return false;
        start = end + 1;
    }
    return true;
}

int unpackWebArchive(const std::vector<uint8_t>& archive, const fs::path& folder) {
    const std::string bytes(archive.begin(), archive.end());
    fs::path staging = folder;
    staging += ".unpacking";
    std::error_code ec;
    fs::remove_all(staging, ec);  // what an earlier start left; remove_all never follows links
    try {
        std::istringstream in(bytes);
        const Poco::Zip::ZipArchive zip(in);
        // Throws when the parent folder is missing, which ends in -1.
        fs::create_directory(staging);
        for (auto it = zip.headerBegin(); it != zip.headerEnd(); ++it) {
            const std::string& name = it->first;
            if (!isSafeEntryName(name)) {
                skipEntry("unsafe name", name);
                continue;
            }
            const Poco::Zip::ZipFileInfo* info = findInfo(zip, name);
            // Without the central record a link could not be told from a file, so the entry is
            // left out.
            if (!info) {
                skipEntry("not in the central directory", name);
                continue;
            }
            if (isLinkEntry(*info)) {
                skipEntry("a link", name);
                continue;
            }
            if (name.back() == '/' || it->second.isDirectory()) {
                fs::create_directories(staging / name, ec);
                if (ec) skipEntry("folder not made", name);
                continue;
            }
            writeEntry(in, it->second, staging / name);
        }
        // Staging lies beside the target, so this is a rename within one directory and not a copy.
        // A target that already has content makes it throw.
        fs::rename(staging, folder);
    } catch (const std::exception& ex) {
        logExceptionString(__FILE__, __LINE__, ex, "web archive into " + folder.string());
        fs::remove_all(staging, ec);
        return -1;
    }
    return 0;
}

}  // namespace QNLib::HttpServer::CRUD
