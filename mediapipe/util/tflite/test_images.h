// File: mediapipe/util/tflite/test_images.h
//
// Real face crops as model inputs, for tests: PNG decoding (libpng) and a simple square crop
// with bilinear resizing.

#ifndef MEDIAPIPE_UTIL_TFLITE_TEST_IMAGES_H_
#define MEDIAPIPE_UTIL_TFLITE_TEST_IMAGES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace mediapipe::tflite {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // RGB, rows top to bottom
};

absl::StatusOr<RgbImage> DecodePngFile(const std::string& path);

// The square of side `side` pixels with top-left corner (left, top), resized bilinearly to
// size x size x 3 floats, with bytes mapped linearly from [0, 255] to [low, high]. Points
// outside the image take the nearest edge pixel.
std::vector<float> CropToTensor(const RgbImage& image, float left, float top, float side, int size,
                                float low, float high);

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_TEST_IMAGES_H_
