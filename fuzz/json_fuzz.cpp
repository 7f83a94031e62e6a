// Feeds outside bytes to the JSON reader of containers, with and without a parameter list, and
// writes what it read back out, so that both directions meet hostile text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QNLib/Container/QNContainerJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace QNLib;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const ContainerJson::ParamList& list :
         {ContainerJson::ParamList(), ContainerJson::ParamList(std::vector<ParamName>{Name, Id, Password})}) {
        AutoContainer container = ContainerJson::fromJson(text, list, true);
        if (!container) continue;
        ContainerJson::toJson(container.get(), true);
        container->releaseChildren(true);  // containers never release their children themselves
    }
    return 0;
}
