/*
 * Makes the pooled GL texture behind a GpuBuffer. Create checks the format and size, then takes an
 * idle texture of the same width, height and format from the context's pool, or generates one and
 * allocates its storage. It resets the texture's sampling parameters and wraps it. The destructor
 * gives the texture back through the context under the same key, so a later Create of that key can
 * reuse it.
 */
#include "mediapipe/gpu/gl_texture_buffer.h"

#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "mediapipe/gpu/gl_status.h"

namespace mediapipe {

absl::StatusOr<std::shared_ptr<GlTextureBuffer>> GlTextureBuffer::Create(GlContext& context,
                                                                         int width, int height,
                                                                         GpuBufferFormat format) {
  DCHECK(context.IsCurrent()) << "GlTextureBuffer::Create called off the GL thread";
  // The format is checked before the size, so a call with both a bad format and a bad size reports
  // the format.
  if (format != GpuBufferFormat::kBGRA32 && format != GpuBufferFormat::kRGBA32) {
    return absl::InvalidArgumentError(absl::StrCat("Unsupported GpuBufferFormat 0x",
                                                   absl::Hex(static_cast<uint32_t>(format)),
                                                   "; expected kBGRA32 or kRGBA32."));
  }
  const int max_size = context.max_texture_size();
  // Each side is bounded on both ends: with a max_texture_size() of 4096, 4096x1 passes, while
  // 4097x1 and 0x1 fail.
  if (width <= 0 || height <= 0 || width > max_size || height > max_size) {
    return absl::InvalidArgumentError(
        absl::StrCat("Texture size ", width, "x", height, " is outside 1..", max_size, "."));
  }
  const GlTextureKey key{width, height, format};
  const GlTextureInfo info =
      GlTextureInfoForGpuBufferFormat(format, context.SupportsBgraTextures());

  // A pooled texture already has storage for this key. Its GL format follows from the format and
  // from this same context, so it needs no reallocation.
  UniqueTexture texture = context.texture_pool().TakeIdle(key);
  const bool is_new = !texture;
  if (is_new) {
    texture = GenTexture();
    if (!texture) return absl::InternalError("glGenTextures made no texture.");
  }
  glBindTexture(GL_TEXTURE_2D, texture.get());
  // Set on reused textures too, since their previous user may have changed them.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (is_new) {
    glTexImage2D(GL_TEXTURE_2D, 0, info.gl_internal_format, width, height, 0, info.gl_format,
                 info.gl_type, nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  if (is_new) {
    // Allocation is what can fail (GL_OUT_OF_MEMORY); a reused texture already has storage.
    absl::Status status = GlErrorToStatus("Allocating a texture");
    if (!status.ok()) return status;
  }
  // Built with new because the constructor is private. The context's shared_ptr is kept, so the
  // context and its pool outlive the texture.
  return std::shared_ptr<GlTextureBuffer>(
      new GlTextureBuffer(context.shared_from_this(), key, info, std::move(texture)));
}

GlTextureBuffer::GlTextureBuffer(std::shared_ptr<GlContext> context, const GlTextureKey& key,
                                 const GlTextureInfo& info, UniqueTexture texture)
    : context_(std::move(context)), key_(key), info_(info), texture_(std::move(texture)) {}

GlTextureBuffer::~GlTextureBuffer() { context_->KeepTextureForReuse(key_, std::move(texture_)); }

}  // namespace mediapipe
