/*
 * Loads PNG test images into packed 8-bit RGB, then turns a square region of one into a float
 * tensor by bilinear sampling with edge clamping. DecodePngFile produces the RgbImage that
 * CropToTensor reads; the two share only that struct's layout of three bytes per pixel, row-major.
 */
#include "mediapipe/util/tflite/test_images.h"

#include <png.h>

#include <algorithm>
#include <cmath>

#include "absl/status/status.h"

namespace mediapipe::tflite {

// Uses libpng's simplified API. The first call reads only the header and fills width and height.
// Setting format to PNG_FORMAT_RGB before finishing makes libpng convert any source format to
// three bytes per pixel, so PNG_IMAGE_SIZE matches the layout of pixels.
absl::StatusOr<RgbImage> DecodePngFile(const std::string& path) {
  png_image png = {};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    return absl::NotFoundError("Cannot read " + path);
  }
  png.format = PNG_FORMAT_RGB;
  RgbImage image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  // Row stride 0 lets libpng pick the minimal stride, so rows are packed back to back as `at`
  // indexes them; on failure the png state is released before returning.
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return absl::DataLossError("Cannot decode " + path);
  }
  return image;
}

std::vector<float> CropToTensor(const RgbImage& image, float left, float top, float side, int size,
                                float low, float high) {
  std::vector<float> tensor(static_cast<size_t>(size) * size * 3);
  auto at = [&](int x, int y, int c) -> float {
    x = std::clamp(x, 0, image.width - 1);
    y = std::clamp(y, 0, image.height - 1);
    return image.pixels[(static_cast<size_t>(y) * image.width + x) * 3 + c];
  };
  // Each output pixel spans `step` source pixels, and its centre is mapped back with a half-pixel
  // shift so sampling lands on source pixel centres. Example: side 4 and size 2 give step 2, and
  // output column 0 samples x = left + 0.5, weighting source columns left and left + 1 equally.
  const float step = side / size;
  for (int row = 0; row < size; ++row) {
    for (int col = 0; col < size; ++col) {
      const float x = left + (col + 0.5f) * step - 0.5f, y = top + (row + 0.5f) * step - 0.5f;
      const int x0 = std::floor(x), y0 = std::floor(y);
      const float fx = x - x0, fy = y - y0;
      for (int c = 0; c < 3; ++c) {
        const float v = (1 - fy) * ((1 - fx) * at(x0, y0, c) + fx * at(x0 + 1, y0, c)) +
                        fy * ((1 - fx) * at(x0, y0 + 1, c) + fx * at(x0 + 1, y0 + 1, c));
        tensor[(static_cast<size_t>(row) * size + col) * 3 + c] = low + v / 255.0f * (high - low);
      }
    }
  }
  return tensor;
}

}  // namespace mediapipe::tflite
