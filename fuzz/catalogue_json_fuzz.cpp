// Any bytes as the catalogue JSON of a remote recorder, read as the viewer's type chooser reads
// it: a reader error is the caller's cue to keep its catalogue; a catalogue read is walked whole.
#include <boost/property_tree/exceptions.hpp>
#include <cstddef>
#include <cstdint>

#include "QNLib/HttpServer/CRUD/ListBrandsParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using QNLib::HttpServer::ListBrandsParser;
    try {
        const ListBrandsParser catalogue(reinterpret_cast<const char*>(data), size);
        for (int b = 0; b < catalogue.brandCount(); ++b) {
            const auto& brand = catalogue.brandAt(b);
            ListBrandsParser::indexOf(catalogue.brands(), brand.first);
            for (int m = 0; m < static_cast<int>(brand.second.size()); ++m) {
                const auto& modes = ListBrandsParser::modelAt(brand.second, m).second;
                for (int i = 0; i < static_cast<int>(modes.size()); ++i) ListBrandsParser::modeAt(modes, i);
            }
        }
        catalogue.toJson();
    } catch (const boost::property_tree::ptree_error&) {
        // Malformed, incomplete or too deep: the caller keeps the catalogue it had.
    }
    return 0;
}
