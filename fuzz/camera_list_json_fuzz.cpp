// Feeds outside bytes to the recorder type's camera-list reader, each into a fresh parent, and
// writes what it read back out as the bodies of create requests.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/QunellNvrApi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace QNLib;
    const std::string text(reinterpret_cast<const char*>(data), size);
    AutoContainer parent = Container::create();
    std::string error;
    if (QunellNvrApi::parseCameraList(text, parent.get(), error) == 0) {
        for (int i = 0; i < parent->getChildrenCount(); ++i)
            QunellNvrApi::containerToJson(parent->getChildAt(i), false);
    } else if (parent->getChildrenCount() != 0) {
        __builtin_trap();  // a refused list appends nothing
    }
    parent->releaseChildren(true);  // containers never release their children themselves
    return 0;
}
