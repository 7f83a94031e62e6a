// The computer's own IPv4 addresses, as the ICE channels offer them for host candidates and the
// cloud requests list them: of the interfaces that are up, in the system's order, without
// 127.0.0.1 and without repeats, in dotted decimal. Read from getifaddrs, which gives the calling
// process's network namespace.
#pragma once

#include <string>
#include <vector>

struct ifaddrs;

namespace QNLib::Network::ICE {

// 0 with out filled (possibly empty), or -1 ("getifaddrs failed" logged) with out empty.
int findLocalAddresses(std::vector<std::string>& out);
// The list alone; empty after a failure.
std::vector<std::string> findLocalAddresses();
// The addresses of a getifaddrs list (findLocalAddresses's rules), for tests' own lists.
std::vector<std::string> localAddressesOf(const ifaddrs* list);

}  // namespace QNLib::Network::ICE
