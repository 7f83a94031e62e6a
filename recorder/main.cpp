// The recorder's entry point: the headless network video recorder.
#include <cstdio>

#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"

int main(int argc, char** argv) {
    // The device-type registry takes no lock: every type is entered before any thread starts.
    QNLib::registerDeviceTypes();
    std::printf("Vistrel recorder: network video recorder for IP cameras\n");
    return 0;
}
