// The machine identifier (from a network interface's hardware address) and the computer name.
// getMacAddress, getMacAddressId (out) and getComputerName are implemented by the platform layer
// (qnos_linux); programs that call them link it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QNLib {

// Result of getMacAddress and getMacAddressId when no interface qualifies.
inline constexpr int kNoMacAddress = -1;

// The 6-byte address of the primary network interface. Candidates are the interfaces under
// sysfsRoot other than "lo" with a non-zero 6-byte address; the first by name among those with a
// "device" link (a physical card: bridges, veth pairs and tunnels have none) is chosen, else the
// first by name of the rest, so the choice survives reboots and route changes. 0 with out
// filled, or kNoMacAddress ("could not find mac address" logged) with out unchanged.
int getMacAddress(std::vector<uint8_t>& out, const std::string& sysfsRoot = "/sys/class/net");

// The machine identifier: the Base64 of the MD5 digest of the address, 24 characters ending in
// "==". 0 with out set, or the error of getMacAddress with out unchanged.
int getMacAddressId(std::string& out);
// The same identifier computed from given address bytes.
std::string getMacAddressId(const std::vector<uint8_t>& address);

// The user-facing computer name: PRETTY_HOSTNAME of machineInfo when set, else the host name;
// "local" when neither gives a name or the name is longer than 499 bytes. Never fails.
std::string getComputerName(const std::string& machineInfo = "/etc/machine-info");

}  // namespace QNLib
