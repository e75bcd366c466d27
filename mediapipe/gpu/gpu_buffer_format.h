// File: gpu_buffer_format.h
//
// GpuBufferFormat: the pixel layout of a GpuBuffer, named by a four-character code as on the
// host platforms (kBGRA32 is 'BGRA' = 0x42475241, the camera frame format).
//
// A format names the byte order of the pixels in CPU memory, which is what uploads read and
// readbacks write. Inside GL every format samples as (r, g, b, a) in true colour order, so
// shaders never need to know a buffer's format:
//   - kRGBA32 is a GL_RGBA texture;
//   - kBGRA32 is a GL_BGRA_EXT texture where GL_EXT_texture_format_BGRA8888 exists (GL swaps
//     the channels on upload), else a GL_RGBA texture into which uploads swap red and blue on
//     the CPU.

#ifndef MEDIAPIPE_GPU_GPU_BUFFER_FORMAT_H_
#define MEDIAPIPE_GPU_GPU_BUFFER_FORMAT_H_

#include <cstdint>

#include "mediapipe/gpu/gl_base.h"

namespace mediapipe {

// The value of a four-character code: its characters from the most significant byte down.
constexpr uint32_t FourCharCode(char a, char b, char c, char d) {
  return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) |
         (static_cast<uint32_t>(c) << 8) | static_cast<uint32_t>(d);
}

enum class GpuBufferFormat : uint32_t {
  kUnknown = 0,
  // Bytes per pixel: blue, green, red, alpha.
  kBGRA32 = FourCharCode('B', 'G', 'R', 'A'),
  // Bytes per pixel: red, green, blue, alpha.
  kRGBA32 = FourCharCode('R', 'G', 'B', 'A'),
};

// How a format is stored in a GL texture: the arguments of glTexImage2D.
struct GlTextureInfo {
  GLint gl_internal_format;
  GLenum gl_format;
  GLenum gl_type;
};

// `bgra_textures`: whether the context has GL_EXT_texture_format_BGRA8888.
// REQUIRES: format is kBGRA32 or kRGBA32.
GlTextureInfo GlTextureInfoForGpuBufferFormat(GpuBufferFormat format, bool bgra_textures);

}  // namespace mediapipe

#endif  // MEDIAPIPE_GPU_GPU_BUFFER_FORMAT_H_
