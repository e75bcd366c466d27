// File: gpu_buffer.h
//
// GpuBuffer: an image on the GPU, the packet type of frames in GPU graphs. A cheap handle:
// copies share one GL texture (a GlTextureBuffer), which goes back to its context's texture
// pool when the last copy is gone.
//
// Read it with GlCalculatorHelper::CreateSourceTexture, make one with
// CreateDestinationTexture + GlTexture::GetFrame<GpuBuffer>(), or move pixels between it and
// the CPU with the functions of gpu_buffer_transfer.h.

#ifndef MEDIAPIPE_GPU_GPU_BUFFER_H_
#define MEDIAPIPE_GPU_GPU_BUFFER_H_

#include <cstddef>
#include <memory>

#include "mediapipe/gpu/gl_texture_buffer.h"
#include "mediapipe/gpu/gpu_buffer_format.h"

namespace mediapipe {

class GpuBuffer {
 public:
  // An empty buffer: no texture, size 0x0, format kUnknown.
  GpuBuffer() = default;
  GpuBuffer(std::nullptr_t) {}  // NOLINT: null converts implicitly, as for pointers
  explicit GpuBuffer(std::shared_ptr<GlTextureBuffer> texture_buffer)
      : texture_buffer_(std::move(texture_buffer)) {}

  int width() const { return texture_buffer_ ? texture_buffer_->width() : 0; }
  int height() const { return texture_buffer_ ? texture_buffer_->height() : 0; }
  GpuBufferFormat format() const {
    return texture_buffer_ ? texture_buffer_->format() : GpuBufferFormat::kUnknown;
  }
  explicit operator bool() const { return texture_buffer_ != nullptr; }

  // The texture behind the buffer; null for an empty buffer.
  const std::shared_ptr<GlTextureBuffer>& GetGlTextureBufferSharedPtr() const {
    return texture_buffer_;
  }

  // Same texture.
  bool operator==(const GpuBuffer& other) const { return texture_buffer_ == other.texture_buffer_; }
  bool operator!=(const GpuBuffer& other) const { return !(*this == other); }

 private:
  std::shared_ptr<GlTextureBuffer> texture_buffer_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_GPU_GPU_BUFFER_H_
