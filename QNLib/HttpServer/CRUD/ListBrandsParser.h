// The camera-type catalogue: brand -> model -> mode -> camera-type id, built from the display
// names of the registered types by the recorder and sent as JSON to the viewer's type chooser,
// which reads it back into the same structure.
#pragma once

#include <cstddef>
#include <iterator>
#include <map>
#include <string>

#include <boost/property_tree/ptree.hpp>

namespace QNLib::HttpServer {

// A plain value, used by one thread at a time. Every level orders its names byte by byte, and
// positions are positions in that order.
class ListBrandsParser {
public:
    using Modes = std::map<std::string, std::string>;  // mode name -> camera-type id
    using Brand = std::map<std::string, Modes>;        // model name -> modes
    using Brands = std::map<std::string, Brand>;       // brand name -> models

    // The stream kinds and their mode names.
    enum Kind : int { Jpeg = 0, Mjpeg = 1, H264 = 2, Rtsp = 3, Onvif = 4 };
    static const char* modeName(Kind kind);  // "JPEG", "MJPEG", "H264", "RTSP", "ONVIF"

    ListBrandsParser() = default;
    // Reads the document's "brands" array: every mode of every model of every brand, in document
    // order. The text comes from another recorder: malformed JSON, a missing "brands", "models",
    // "modes", "name" or "id", or nesting deeper than kMaxJsonNesting throws
    // boost::property_tree::ptree_error, and no catalogue is made.
    ListBrandsParser(const char* data, size_t length);

    // Files the type under the brand, model and mode its display name gives (splitName); an
    // existing path gets the new id.
    void addType(const std::string& typeId, const std::string& friendlyName);

    // The array of brand objects {"name", "models": [{"name", "modes": [{"name", "id"}]}]} in
    // name order, every value a string; the recorder puts it under "brands".
    boost::property_tree::ptree toJson() const;

    // The position of the name among the map's keys; -1 when it is not there.
    template <typename Map>
    static int indexOf(const Map& map, const std::string& name);

    // The entry at the position; a position outside the map throws std::invalid_argument("index").
    const Brands::value_type& brandAt(int position) const;
    static const Brand::value_type& modelAt(const Brand& brand, int position);
    static const Modes::value_type& modeAt(const Modes& modes, int position);

    const Brands& brands() const { return brands_; }
    int brandCount() const { return static_cast<int>(brands_.size()); }

    // Brand and model of a display name, and its stream kind. A name with "|" splits at the first
    // one, both parts trimmed; a name without one is brand and model itself. The first suffix of
    // the model that names a stream kind ("MJPEG", "(MJPEG)", "JPEG", "(JPEG)", "(JPEG Low Res)",
    // "H264", "H.264", "(H264)", "(H.264)", "(RTSP)", "RTSP", "ONVIF", "(ONVIF)", tested in this
    // order, case-sensitive) is cut off and the rest trimmed; a model left empty becomes the brand.
    // Without such a suffix the kind is Jpeg and the model stays as it is.
    static void splitName(const std::string& friendlyName, std::string& brand, std::string& model,
                          Kind& kind);

    friend bool operator==(const ListBrandsParser& a, const ListBrandsParser& b) {
        return a.brands_ == b.brands_;
    }

private:
    Brands brands_;
};

// The same class under the name the recorder's camera-type list uses.
using CameraTypeTree = ListBrandsParser;

template <typename Map>
int ListBrandsParser::indexOf(const Map& map, const std::string& name) {
    const auto it = map.find(name);
    if (it == map.end()) return -1;
    return static_cast<int>(std::distance(map.begin(), it));
}

}  // namespace QNLib::HttpServer
