// File: tools/image_testing.h
//
// Test helpers for the tools: JPEG files as phones and printers write them (an EXIF orientation,
// CMYK inks), which the tools' own writer never makes.
#ifndef TOOLS_IMAGE_TESTING_H_
#define TOOLS_IMAGE_TESTING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "mediapipe/gpu/pixel_buffer.h"

namespace nuvela::tools::image_testing {

// Writes the 32-bit BGRA `image` as a JPEG with an EXIF segment whose first directory holds the
// orientation tag `orientation`, in big-endian ("MM") or little-endian ("II") order. False when
// the file cannot be written.
bool WriteJpegWithOrientation(const mediapipe::PixelBuffer& image, const std::string& path,
                              int orientation, bool big_endian);

// Writes `width` x `height` pixels of C, M, Y, K (4 bytes each, rows back to back) as a CMYK JPEG
// with libjpeg's Adobe marker, the inks stored inverted as Photoshop does (255: no ink).
bool WriteCmykJpeg(const std::vector<uint8_t>& inverted_cmyk, int width, int height,
                   const std::string& path);

}  // namespace nuvela::tools::image_testing

#endif  // TOOLS_IMAGE_TESTING_H_
