// File: testing/render_test_util.h
//
// Helpers for the renderer tests and benchmarks: RGBA images in CPU memory, their upload into
// and readback from GL textures, and a GL context shared by the tests of a binary.

#ifndef MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_TESTING_RENDER_TEST_UTIL_H_
#define MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_TESTING_RENDER_TEST_UTIL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "mediapipe/framework/formats/image_frame.h"
#include "mediapipe/gpu/gl_base.h"
#include "mediapipe/gpu/gl_context.h"
#include "mediapipe/gpu/gl_names.h"

namespace mediapipe::face_geometry::testing {

// 8-bit RGBA pixels, rows top to bottom, no padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  const uint8_t* at(int x, int y) const {
    return &pixels[(static_cast<size_t>(y) * width + x) * 4];
  }
};

// A pattern with edges, gradients and varying alpha in every channel.
RgbaImage SyntheticPattern(int width, int height);

// The PNG file at `path` as RGBA.
absl::StatusOr<RgbaImage> ReadPng(const std::string& path);

// `image`'s pixels from (x, y), `width` x `height`.
RgbaImage Crop(const RgbaImage& image, int x, int y, int width, int height);

// An SRGBA ImageFrame holding `image`.
ImageFrame ToImageFrame(const RgbaImage& image);

// A GL_TEXTURE_2D with `image`'s pixels, linear filtering, clamped to its edges, as the frame
// textures of GpuBuffers are. GL thread only.
UniqueTexture UploadTexture(const RgbaImage& image);
// Like UploadTexture, a GL_LUMINANCE texture of `image`'s first channel: one GL samples (as
// L, L, L, 1) but cannot read as a framebuffer. GL thread only.
UniqueTexture UploadLuminanceTexture(const RgbaImage& image);
// An RGBA texture of the given size with undefined contents. GL thread only.
UniqueTexture EmptyTexture(int width, int height);
// The pixels of a GL_TEXTURE_2D. GL thread only.
absl::StatusOr<RgbaImage> ReadTexture(GLuint texture, int width, int height);

// The largest difference of any channel of any pixel; images of different sizes give 256.
int MaxChannelDifference(const RgbaImage& a, const RgbaImage& b);

// One GL context for all tests of a binary: creating one per test would dominate the run time.
GlContext& SharedGlContext();

}  // namespace mediapipe::face_geometry::testing

#endif  // MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_TESTING_RENDER_TEST_UTIL_H_
