// Resolution: one picture size of a device with the camera's command text for that size.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace QNLib {

// Resolutions are ordered by area, so in a std::set two sizes of equal area are one entry and the
// first one inserted stays.
struct Resolution {
    int width = 0;
    int height = 0;
    // The camera's command for this size: what a URL template puts in ResolutionCmd.
    std::string name = "0x0";

    // 0 x 0, the value given where an index is out of range.
    Resolution() = default;
    // The command text is "<width>x<height>".
    Resolution(int w, int h) : width(w), height(h), name(std::to_string(w) + "x" + std::to_string(h)) {}
    Resolution(int w, int h, std::string command) : width(w), height(h), name(std::move(command)) {}

    // In 64 bits: sizes come from settings and camera replies, and their product can pass int's range.
    int64_t area() const { return static_cast<int64_t>(width) * height; }

    friend bool operator<(const Resolution& a, const Resolution& b) { return a.area() < b.area(); }
};

}  // namespace QNLib
