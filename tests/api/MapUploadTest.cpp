// The map picture upload parser on the bodies that reach it: a browser form's, the viewer's, and
// malformed ones. The file range is checked byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QNLib/HttpServer/CRUD/MapUpload.h"

namespace {

using QNLib::HttpServer::CRUD::parseMapUpload;

// Bytes that hold NUL, CR and LF inside, as a JPEG does.
std::string picture(size_t size) {
    std::string bytes;
    // Neighbouring bytes differ by 37 modulo 256, so the filler never holds "--", CR LF or two
    // line feeds in a row, and cannot end a part by accident. LF falls at index 83, CR at 90 and
    // NUL at 145. The fixed first and last bytes are not line ends, so trimming stops at them. The
    // size must be at least 1.
    for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 37 + 11) % 256);
    bytes.front() = '\xff';
    bytes.back() = '\xd9';
    return bytes;
}

std::string formBody(const std::string& data) {
    const std::string separator = "------------------------4f1c2b9e8d7a6b5c";
    return separator + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"map.jpg\"\r\n" +
           "Content-Type: image/jpeg\r\n\r\n" + data + "\r\n" + separator + "--\r\n";
}

std::string viewerBody(const std::string& data) {
    // Unlike formBody, the last separator has no closing "--", so the parser must find the end
    // without it.
    return "--BoundaryMacClient\r\nContent-Disposition: form-data; name=\"file\"; filename=\"file.jpg\"\r\n"
           "Content-Type: image/jpeg\r\n\r\n" +
           data + "\r\n--BoundaryMacClient\r\n";
}

TEST(MapUpload, Bodies) {
    const std::string data = picture(5000);
    const std::string hundred = picture(100);
    struct Case {
        const char* what;
        std::string body;
        std::string error;
        std::string file;  // when there is no error
    };
    // The separator is the body's own first line. The 100-byte minimum counts what is left after
    // trimming, and the first repeat of the separator ends the data even in mid-line: 50 bytes
    // before it are too few, 150 are enough.
    const std::vector<Case> cases = {
        {"browser form", formBody(data), "", data},
        {"viewer", viewerBody(data), "", data},
        {"LF only", "--B\nX: y\n\n" + data + "\n--B--\n", "", data},
        {"100 bytes", viewerBody(hundred), "", hundred},
        {"line ends around the data are dropped", viewerBody("\r\n\n" + hundred + "\r\n\r\n"), "", hundred},
        {"99 bytes", viewerBody(picture(99)), "file is too small", ""},
        {"data of only CR and LF", viewerBody(std::string(300, '\n') + "\r\r"), "file is too small", ""},
        {"CR LF then the separator", viewerBody("\r\n"), "file is too small", ""},
        {"empty body", "", "no empty line", ""},
        {"no blank line", "--B\r\nContent-Type: image/jpeg\r\n" + data, "no empty line", ""},
        {"no separator", "\r\n\r\n" + data + "\r\n--B--\r\n", "missing start separator", ""},
        {"no end separator", "--B\r\nX: y\r\n\r\n" + data, "missing end separator", ""},
        {"separator inside the data", viewerBody(picture(50) + "--BoundaryMacClient" + picture(500)),
         "file is too small", ""},
        {"separator late in the data", viewerBody(picture(150) + "\r\n--BoundaryMacClient" + picture(50)), "",
         picture(150)},
    };
    for (const Case& c : cases) {
        const auto upload = parseMapUpload(c.body);
        EXPECT_EQ(upload.error, c.error) << c.what;
        if (c.error.empty()) {
            // Both bounds are checked before substr, since an end below begin would wrap the
            // unsigned length and a begin past the body would throw.
            ASSERT_LE(upload.begin, upload.end) << c.what;
            ASSERT_LE(upload.end, c.body.size()) << c.what;
            EXPECT_EQ(c.body.substr(upload.begin, upload.end - upload.begin), c.file) << c.what;
        }
    }
}

}  // namespace
