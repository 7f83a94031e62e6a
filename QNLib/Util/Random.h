// The process-wide random source for defaults such as port numbers.
#pragma once

namespace QNLib::Util {

// The next 32-bit output of one process-wide MT19937 generator seeded once with the time in
// seconds, as a signed int. It is predictable by design and has no lock (the recorder's service
// thread alone calls it): nothing that becomes a token, id, nonce or password may use it; those
// take QNLib::String::randomString or generateUuid, which read the system's cryptographic source.
int nextRandom();

}  // namespace QNLib::Util
