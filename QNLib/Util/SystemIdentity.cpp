// The machine identifier as a function of the address bytes; reading the address and the
// computer name is the platform layer's.
#include "QNLib/Util/SystemIdentity.h"

#include <Poco/Base64Encoder.h>
#include <Poco/MD5Engine.h>

#include <sstream>

namespace QNLib {

std::string getMacAddressId(const std::vector<uint8_t>& address) {
    Poco::MD5Engine md5;
    md5.update(address.data(), address.size());
    const auto& digest = md5.digest();
    std::ostringstream text;
    Poco::Base64Encoder base64(text);
    base64.write(reinterpret_cast<const char*>(digest.data()), static_cast<std::streamsize>(digest.size()));
    base64.close();
    return text.str();
}

}  // namespace QNLib
