// The recorder's entry point: the headless network video recorder.
#include <cstdio>

int main(int argc, char** argv) {
    std::printf("Vistrel recorder: network video recorder for IP cameras\n");
    return 0;
}
