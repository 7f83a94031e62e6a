// The camera-type catalogue: filing display names and its JSON form.
#include "QNLib/HttpServer/CRUD/ListBrandsParser.h"

#include <array>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <boost/property_tree/json_parser.hpp>

#include "QNLib/Util/JsonNesting.h"

namespace QNLib::HttpServer {
namespace {

namespace pt = boost::property_tree;

// The bracketed forms need entries of their own, since "Cam (JPEG)" ends with ")" and not with
// "JPEG".
struct KindSuffix {
    std::string_view suffix;
    ListBrandsParser::Kind kind;
};

// In the order they are tested: the first one the model ends with wins, so "MJPEG" comes before
// "JPEG", which it ends with too.
constexpr std::array<KindSuffix, 13> kSuffixes = {{
    {"MJPEG", ListBrandsParser::Mjpeg},
    {"(MJPEG)", ListBrandsParser::Mjpeg},
    {"JPEG", ListBrandsParser::Jpeg},
    {"(JPEG)", ListBrandsParser::Jpeg},
    {"(JPEG Low Res)", ListBrandsParser::Jpeg},
    {"H264", ListBrandsParser::H264},
    {"H.264", ListBrandsParser::H264},
    {"(H264)", ListBrandsParser::H264},
    {"(H.264)", ListBrandsParser::H264},
    {"(RTSP)", ListBrandsParser::Rtsp},
    {"RTSP", ListBrandsParser::Rtsp},
    {"ONVIF", ListBrandsParser::Onvif},
    {"(ONVIF)", ListBrandsParser::Onvif},
}};

std::string trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(kBlanks);
    // For an empty or all-blank text; going on would call substr with npos as the start, which
    // throws.
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return std::string(text.substr(first, last - first + 1));
}

pt::ptree namedNode(const std::string& name) {
    pt::ptree node;
    node.put("name", name);
    return node;
}

template <typename Map>
const typename Map::value_type& entryAt(const Map& map, int position) {
    // The size itself is refused too, as end() has no entry to return. The reference handed out
    // points into the map and lasts as long as that entry.
    if (position < 0 || static_cast<size_t>(position) >= map.size()) throw std::invalid_argument("index");
    return *std::next(map.begin(), position);
}

}  // namespace

const char* ListBrandsParser::modeName(Kind kind) {
    switch (kind) {
        case Jpeg:
            return "JPEG";
        case Mjpeg:
            return "MJPEG";
        case H264:
            return "H264";
        case Rtsp:
            return "RTSP";
        case Onvif:
            return "ONVIF";
    }
    // Reached only by a value outside the enumerators, which counts as Jpeg, the kind splitName
    // starts from.
    return "JPEG";
}

ListBrandsParser::ListBrandsParser(const char* data, size_t length) {
    // Takes exactly length bytes, so data needs no terminating null.
    const std::string text(data, length);
    // The property-tree reader descends once per nesting level: a deep text from a remote
    // recorder must not reach it.
    if (!isJsonNestingWithin(text)) {
        // Has the type read_json throws for malformed text, so one handler serves both cases; 0
        // stands for no particular line.
        throw pt::json_parser_error("JSON nested too deeply", std::string(), 0);
    }
    std::istringstream stream(text);
    pt::ptree root;
    pt::read_json(stream, root);
    for (const auto& [unusedBrandKey, brand] : root.get_child("brands")) {
        const std::string brandName = brand.get<std::string>("name");
        for (const auto& [unusedModelKey, model] : brand.get_child("models")) {
            const std::string modelName = model.get<std::string>("name");
            for (const auto& [unusedModeKey, mode] : model.get_child("modes")) {
                // Missing levels are made on the way. Brands and models without modes leave no
                // entry, and a repeated path keeps the later id.
                brands_[brandName][modelName][mode.get<std::string>("name")] = mode.get<std::string>("id");
            }
        }
    }
}

// brand and model must not be the same string as friendlyName, because brand is assigned before
// model is cut from it. "Brand|Cam 7 (H264)" gives "Brand", "Cam 7" and H264.
void ListBrandsParser::splitName(const std::string& friendlyName, std::string& brand, std::string& model,
                                 Kind& kind) {
    if (const size_t bar = friendlyName.find('|'); bar != std::string::npos) {
        brand = trimmed(std::string_view(friendlyName).substr(0, bar));
        model = trimmed(std::string_view(friendlyName).substr(bar + 1));
    } else {
        brand = friendlyName;
        model = friendlyName;
    }
    kind = Jpeg;
    for (const auto& [suffix, suffixKind] : kSuffixes) {
        if (!std::string_view(model).ends_with(suffix)) continue;
        // One suffix at most is cut: "Cam H264 RTSP" ends with "RTSP" and keeps "Cam H264" as the
        // model. A bare "ONVIF" leaves nothing, so the model becomes "ONVIF" again, from brand.
        model = trimmed(std::string_view(model).substr(0, model.size() - suffix.size()));
        if (model.empty()) model = brand;
        kind = suffixKind;
        return;
    }
}

// Different display names can meet on one path: "Brand|Cam", "Brand|Cam JPEG" and "Brand|Cam
// (JPEG)" all file under Brand, Cam, JPEG, and the last id added stays.
void ListBrandsParser::addType(const std::string& typeId, const std::string& friendlyName) {
    std::string brand;
    std::string model;
    Kind kind = Jpeg;
    splitName(friendlyName, brand, model, kind);
    brands_[brand][model][modeName(kind)] = typeId;
}

boost::property_tree::ptree ListBrandsParser::toJson() const {
    pt::ptree brandArray;
    for (const auto& [brandName, models] : brands_) {
        pt::ptree modelArray;
        for (const auto& [modelName, modes] : models) {
            pt::ptree modeArray;
            for (const auto& [modeName, typeId] : modes) {
                pt::ptree mode = namedNode(modeName);
                mode.put("id", typeId);
                // property_tree writes a node whose children all have empty keys as a JSON array;
                // a named key here would turn it into an object.
                modeArray.push_back({std::string(), mode});
            }
            pt::ptree model = namedNode(modelName);
            // add_child stores a copy, so modeArray must be complete by now.
            model.add_child("modes", modeArray);
            modelArray.push_back({std::string(), model});
        }
        pt::ptree brand = namedNode(brandName);
        brand.add_child("models", modelArray);
        brandArray.push_back({std::string(), brand});
    }
    return brandArray;
}

const ListBrandsParser::Brands::value_type& ListBrandsParser::brandAt(int position) const {
    return entryAt(brands_, position);
}

const ListBrandsParser::Brand::value_type& ListBrandsParser::modelAt(const Brand& brand, int position) {
    return entryAt(brand, position);
}

const ListBrandsParser::Modes::value_type& ListBrandsParser::modeAt(const Modes& modes, int position) {
    return entryAt(modes, position);
}

}  // namespace QNLib::HttpServer
