// The system resource's port reader on any body: a port is only read from an integer text (an
// optional sign and decimal digits), and it is the text's value, or the nearest 32-bit value for
// an integer too long for 32 bits; any other value present is given as INT_MIN, which no port is.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/HttpServer/CRUD/SystemInfo.h"
#include "QNLib/Util/JsonNesting.h"

namespace {

bool isIntegerText(const std::string& text) {
    const size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    return text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    boost::property_tree::ptree body;
    try {
        body = QNLib::readJsonTree(text);
    } catch (const std::exception&) {
        return 0;
    }
    for (const char* key : {"httpPort", "httpsPort"}) {
        const auto port = QNLib::HttpServer::CRUD::readPort(body, key);
        const auto member = body.get_child_optional(boost::property_tree::ptree::path_type(key, '\0'));
        const bool integer = member && member->empty() && isIntegerText(member->data());
        // Present is always given: a value that is no integer text as INT_MIN, which no port is.
        if (port.has_value() != member.has_value()) __builtin_trap();
        if (!port) continue;
        if (!integer) {
            if (*port != INT_MIN) __builtin_trap();
            continue;
        }
        const std::string& value = member->data();
        // The value by hand: the sign, the digits without their leading zeros.
        const bool negative = value[0] == '-';
        std::string digits = value.substr(value[0] == '+' || negative ? 1 : 0);
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
        long long exact = 0;
        for (const char c : digits.size() <= 10 ? digits : std::string()) exact = exact * 10 + (c - '0');
        if (negative) exact = -exact;
        const bool fits = digits.size() <= 10 && exact >= INT_MIN && exact <= INT_MAX;
        if (fits && *port != exact) __builtin_trap();
        if (!fits && *port != (value[0] == '-' ? INT_MIN : INT_MAX)) __builtin_trap();
    }
    return 0;
}
