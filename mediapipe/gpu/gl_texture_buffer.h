// File: gl_texture_buffer.h
//
// GlTextureBuffer: the GL texture behind a GpuBuffer. It comes from its context's texture pool
// (or is made when the pool has none of its size and format) and goes back to the pool when
// it is destroyed, on the GL thread, whichever thread drops it.
//
// It keeps its GlContext alive, so its texture name stays valid for as long as it exists.

#ifndef MEDIAPIPE_GPU_GL_TEXTURE_BUFFER_H_
#define MEDIAPIPE_GPU_GL_TEXTURE_BUFFER_H_

#include <memory>

#include "absl/status/statusor.h"
#include "mediapipe/gpu/gl_base.h"
#include "mediapipe/gpu/gl_context.h"
#include "mediapipe/gpu/gl_names.h"
#include "mediapipe/gpu/gpu_buffer_format.h"

namespace mediapipe {

class GlTextureBuffer {
 public:
  // A texture of the given size and format with undefined contents, from the pool of
  // `context`. InvalidArgument for a size outside 1..max_texture_size() or a format other than
  // kBGRA32 and kRGBA32; Internal when GL cannot make the texture. GL thread of `context` only.
  static absl::StatusOr<std::shared_ptr<GlTextureBuffer>> Create(GlContext& context, int width,
                                                                 int height,
                                                                 GpuBufferFormat format);

  // Any thread: hands the texture back to the pool on the GL thread.
  ~GlTextureBuffer();

  GlTextureBuffer(const GlTextureBuffer&) = delete;
  GlTextureBuffer& operator=(const GlTextureBuffer&) = delete;

  GLuint name() const { return texture_.get(); }
  GLenum target() const { return GL_TEXTURE_2D; }
  int width() const { return key_.width; }
  int height() const { return key_.height; }
  GpuBufferFormat format() const { return key_.format; }
  // The GL arguments the texture was made with.
  const GlTextureInfo& info() const { return info_; }
  // The context the texture belongs to; use the texture only on its GL thread.
  GlContext& context() const { return *context_; }

 private:
  GlTextureBuffer(std::shared_ptr<GlContext> context, const GlTextureKey& key,
                  const GlTextureInfo& info, UniqueTexture texture);

  const std::shared_ptr<GlContext> context_;
  const GlTextureKey key_;
  const GlTextureInfo info_;
  UniqueTexture texture_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_GPU_GL_TEXTURE_BUFFER_H_
