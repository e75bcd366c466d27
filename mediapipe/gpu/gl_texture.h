// File: gl_texture.h
//
// GlTexture: a GpuBuffer's texture as a calculator sees it while it draws, made by
// GlCalculatorHelper::CreateSourceTexture or CreateDestinationTexture:
//
//   GlTexture src = helper.CreateSourceTexture(input);
//   GlTexture dst = helper.CreateDestinationTexture(src.width(), src.height());
//   glBindTexture(src.target(), src.name());
//   ...                                                     // draw into dst
//   std::unique_ptr<GpuBuffer> output = dst.GetFrame<GpuBuffer>();
//   src.Release();
//   dst.Release();
//
// It holds a reference to its GpuBuffer until Release() or destruction. Use name() only on the
// GL thread of the helper's context. An empty GlTexture (failed creation, or released) has
// name 0 and size 0x0.

#ifndef MEDIAPIPE_GPU_GL_TEXTURE_H_
#define MEDIAPIPE_GPU_GL_TEXTURE_H_

#include <memory>
#include <type_traits>

#include "mediapipe/gpu/gl_base.h"
#include "mediapipe/gpu/gpu_buffer.h"

namespace mediapipe {

class GlTexture {
 public:
  GlTexture() = default;
  // The texture of `buffer`.
  explicit GlTexture(GpuBuffer buffer) : buffer_(std::move(buffer)) {}

  int width() const { return buffer_.width(); }
  int height() const { return buffer_.height(); }
  GLenum target() const { return buffer_ ? GL_TEXTURE_2D : 0; }
  GLuint name() const { return buffer_ ? buffer_.GetGlTextureBufferSharedPtr()->name() : 0; }

  // The buffer behind the texture, for sending downstream once drawn. T must be GpuBuffer.
  template <typename T>
  std::unique_ptr<T> GetFrame() const {
    static_assert(std::is_same_v<T, GpuBuffer>, "GlTexture::GetFrame supports GpuBuffer only");
    return std::make_unique<T>(buffer_);
  }

  // Drops the reference to the buffer; the texture returns to the pool once nobody else holds
  // the buffer.
  void Release() { buffer_ = nullptr; }

 private:
  GpuBuffer buffer_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_GPU_GL_TEXTURE_H_
