// Helpers of the motion and audio tests: running ffmpeg and friends, and cutting their output
// into samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "tests/support/AnnexB.h"

namespace QNTest {

// Runs a shell command line; true when it exited with 0 (its standard error goes to the test's).
bool runCommand(const std::string& commandLine);

// H.264 samples of a one-slice-per-picture Annex B stream: the media type from its first SPS and
// PPS (width x height as given), one sample per slice, timed 0.2 s apart.
std::vector<QNLib::AutoVideoSample> h264Pictures(const std::vector<uint8_t>& stream, int width, int height);

// The JPEG pictures of an MJPEG stream in order, timed 0.2 s apart.
std::vector<QNLib::AutoVideoSample> jpegPictures(const std::vector<uint8_t>& stream);

}  // namespace QNTest
