// What the platform layer reads of the machine: the primary network interface's hardware address,
// the machine identifier made from it (QNLib/Util/SystemIdentity.h), the computer name and the
// operating system's name and version. Callers of these link qnos_linux.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// The value of the last assignment to name in a file of shell-style KEY=VALUE lines
// (machine-info(5), os-release(5)): double quotes allow backslash escapes, single quotes take the
// text as it stands. "" when the file or the name is missing.
std::string readShellVariable(const std::string& path, std::string_view name);

// The operating system as users know it: PRETTY_NAME of osRelease, "Linux" when it gives none.
std::string getFriendlyOsName(const std::string& osRelease = "/etc/os-release");

// The first two numbers of a kernel release text, joined by "." ("6.1.0-18-amd64" gives "6.1");
// "" when the text does not begin with two numbers.
std::string osVersionFromRelease(std::string_view release);
// The same for the running kernel's release (uname); "" when it has no two numbers.
std::string getOsVersion();

}  // namespace QNLib
