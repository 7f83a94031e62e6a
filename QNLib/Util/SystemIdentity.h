// The machine identifier as a function of a network interface's hardware address. Reading the
// address and the computer name is the platform layer's (QNLibOS/Linux/SystemIdentity.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QNLib {

// Result of getMacAddress and getMacAddressId (QNLibOS/Linux/SystemIdentity.h) when no interface
// qualifies.
inline constexpr int kNoMacAddress = -1;

// The machine identifier computed from given address bytes: the Base64 of their MD5 digest, 24
// characters ending in "==".
std::string getMacAddressId(const std::vector<uint8_t>& address);

}  // namespace QNLib
