#include "QNLib/HttpServer/CRUD/AutodetectReply.h"

#include <exception>
#include <sstream>
#include <string_view>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/Container/QNParamName.h"
#include "QNLib/Container/QNString.h"
#include "QNLib/Devices/IHttpApi.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/Utf8.h"

namespace QNLib::HttpServer::CRUD {
namespace {

namespace pt = boost::property_tree;

// Devices of these products (the recorder itself and its kin) are no cameras to add.
constexpr std::string_view kOwnProducts[] = {"Qunell", "Pellidor", "Vistrel"};

bool isOwnProduct(const std::string& name) {
    for (const std::string_view product : kOwnProducts)
        if (name.find(product) != std::string::npos) return true;
    return false;
}

// JSON text is UTF-8: each byte that begins no well-formed sequence becomes U+FFFD. Control bytes
// stay (the writer escapes them), so a name reads as it was found.
std::string wellFormed(std::string_view text) {
    if (Util::isValidUtf8(text)) return std::string(text);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t n = lead < 0x80         ? 1
                         : (lead >> 5) == 6  ? 2
                         : (lead >> 4) == 14 ? 3
                         : (lead >> 3) == 30 ? 4
                                             : 0;
        if (n != 0 && i + n <= text.size() && Util::isValidUtf8(text.substr(i, n))) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

pt::ptree addressTree(const std::string& address) {
    std::string scheme, host, path;
    int port = 0;
    pt::ptree tree;
    if (String::splitUrl(address, scheme, host, path, port, 80) != 0) return tree;
    if (!host.empty()) tree.put(paramNameToString(Address), wellFormed(host));
    if (!scheme.empty()) tree.put(paramNameToString(Protocol), wellFormed(scheme));
    if (port != 0) tree.put(paramNameToString(Port), std::to_string(port));
    tree.put("friendlyAddress", wellFormed(address));
    return tree;
}

std::string deviceText(const DiscoveredCamera& device) {
    pt::ptree tree;
    if (device.deviceType) {
        tree.put(paramNameToString(DeviceType), wellFormed(device.deviceType->getDeviceType()));
        tree.put("DeviceTypeFriendlyName", wellFormed(device.deviceType->getFriendlyName()));
    } else if (!device.manufacturer.empty()) {
        tree.put("Brand", wellFormed(device.manufacturer));
    }
    pt::ptree values;
    values.put(paramNameToString(Name), wellFormed(device.name));
    // Added as children, not put by path: a "." in a name or a key is no nesting.
    tree.push_back({"values", values});
    pt::ptree addresses;
    for (const std::string& address : device.addresses) {
        pt::ptree one = addressTree(address);
        if (!one.empty()) addresses.push_back({"", one});
    }
    tree.push_back({paramNameToString(Address), addresses});
    std::ostringstream out;
    pt::write_json(out, tree, true);
    return out.str();
}

void join(std::string& out, const std::vector<std::string>& objects) {
    for (size_t i = 0; i < objects.size(); ++i) {
        if (i) out += ",";
        out += objects[i];
    }
}

}  // namespace

std::string autodetectReply(const std::vector<DiscoveredCamera>& found) {
    std::vector<std::string> cameras, unknown;
    for (const DiscoveredCamera& device : found) {
        if (!device.deviceType && isOwnProduct(device.name)) continue;
        try {
            (device.deviceType ? cameras : unknown).push_back(deviceText(device));
        } catch (const std::exception& error) {
            logErrorString(__FILE__, __LINE__, "discovered device not written", error.what());
        }
    }
    std::string reply = "{\n\"cameras\":[";
    join(reply, cameras);
    reply += "]";
    if (!unknown.empty()) {
        reply += ",\n\"unknown\":[";
        join(reply, unknown);
        reply += "]";
    }
    reply += "\n}";
    return reply;
}

}  // namespace QNLib::HttpServer::CRUD
