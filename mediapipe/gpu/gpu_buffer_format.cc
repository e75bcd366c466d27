#include "mediapipe/gpu/gpu_buffer_format.h"

#include "glog/logging.h"

namespace mediapipe {

GlTextureInfo GlTextureInfoForGpuBufferFormat(GpuBufferFormat format, bool bgra_textures) {
  DCHECK(format == GpuBufferFormat::kBGRA32 || format == GpuBufferFormat::kRGBA32)
      << "No GL texture format for GpuBufferFormat " << static_cast<uint32_t>(format);
  // ES 2.0 requires the internal format to equal the format.
  if (format == GpuBufferFormat::kBGRA32 && bgra_textures) {
    return {GL_BGRA_EXT, GL_BGRA_EXT, GL_UNSIGNED_BYTE};
  }
  return {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE};
}

}  // namespace mediapipe
