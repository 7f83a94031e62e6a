// The two compiled-in brand tables: the type table (one camera type per row, with its picture
// request and, for the PTZ models, pan-tilt-zoom requests and presets) and the JPEG/MJPEG table
// (snapshot and stream paths per model). Generated at build time from data/BrandTypes.json and
// data/JpegMjpegTypes.json; constant for the life of the process.
#pragma once

#include <cstdint>
#include <span>

namespace QNLib {

// One request of a model record. path is the path and query alone: the type puts "{15}://{3}:{9}"
// (scheme, address, port) before it.
struct BrandRequestEntry {
    int id;
    const char* path;
    const char* body;
    int32_t mode;    // RequestMode
    int32_t method;  // RequestMethod
};

struct BrandPresetEntry {
    const char* id;    // what "{1}" puts into the preset request
    const char* name;  // what the user sees
};

struct BrandModelRecord {
    const char* name;  // not used when types are built
    int32_t ptzCapabilities;
    std::span<const BrandRequestEntry> requests;  // the picture request first
    std::span<const BrandPresetEntry> presets;
};

struct BrandTypeRow {
    // Display name and type id: the brand alone, or brand " | " model.
    const char* key;
    const char* productPage;  // the maker's product page; empty for none
    // Rows may share one record. Null where the table holds no requests for the row: such a row
    // makes no type, since a type that cannot fetch a picture could only fail.
    const BrandModelRecord* model;
    const char* fishEye;  // non-empty: the type offers the fish-eye choice
};

struct JpegMjpegRow {
    const char* name;       // brand " | " model, or the brand alone
    const char* jpegPath;   // a single-picture request; empty when the model has none
    const char* mjpegPath;  // a picture-stream request; empty when the model has none
};

// Positions 0 to size - 1 in table order.
std::span<const BrandTypeRow> brandTypeTable();
std::span<const JpegMjpegRow> jpegMjpegTable();

}  // namespace QNLib
