// The process-wide generator of default values.
#include "QNLib/Util/Random.h"

#include <boost/random/mersenne_twister.hpp>
#include <cstdint>
#include <ctime>

namespace QNLib::Util {

int nextRandom() {
    // Seeded on first use, which is at start-up in practice; deliberately not cryptographic.
    static boost::random::mt19937 generator(static_cast<uint32_t>(std::time(nullptr)));
    return static_cast<int>(generator());
}

}  // namespace QNLib::Util
