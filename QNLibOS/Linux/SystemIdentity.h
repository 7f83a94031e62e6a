// What the platform layer reads of the machine: the primary network interface's hardware address,
// the machine identifier made from it (QNLib/Util/SystemIdentity.h) and the computer name. Callers
// of these link qnos_linux.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QNLib/Util/SystemIdentity.h"

namespace QNLib {

// The 6-byte address of the primary network interface. Candidates are the interfaces under
// sysfsRoot other than "lo" with a non-zero 6-byte address; the first by name among those with a
// "device" link (a physical card: bridges, veth pairs and tunnels have none) is chosen, else the
// first by name of the rest, so the choice survives reboots and route changes. 0 with out
// filled, or kNoMacAddress ("could not find mac address" logged) with out unchanged.
int getMacAddress(std::vector<uint8_t>& out, const std::string& sysfsRoot = "/sys/class/net");

// The machine identifier of the primary interface's address. 0 with out set, or the error of
// getMacAddress with out unchanged.
int getMacAddressId(std::string& out);

// The user-facing computer name: PRETTY_HOSTNAME of machineInfo when set, else the host name;
// "local" when neither gives a name or the name is longer than 499 bytes. Never fails.
std::string getComputerName(const std::string& machineInfo = "/etc/machine-info");

}  // namespace QNLib
