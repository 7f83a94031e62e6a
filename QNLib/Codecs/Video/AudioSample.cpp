// The audio sample factory.
#include "QNLib/Codecs/Video/AudioSample.h"

#include <climits>
#include <vector>

#include "QNLib/Util/Log.h"

namespace QNLib {

AutoVideoSample createAudioSample(const uint8_t* bytes, size_t length) {
    if (!bytes) return AutoVideoSample();
    if (length > size_t{INT_MAX}) {
        logErrorCode(__FILE__, __LINE__, "audio block too large for a sample", INT_MAX);
        return AutoVideoSample();
    }
    return VideoSample::create(stAudio, 0, 0, std::vector<uint8_t>(bytes, bytes + length));
}

}  // namespace QNLib
