// File: render_objects.h
//
// The GL objects both renderers draw with: a texture that wraps a caller's name or owns an
// upload, an offscreen render target with a depth renderbuffer kept across frames, a mesh laid
// out for glDrawElements, the full-viewport quad, and the one draw sequence.
//
//   ASSIGN_OR_RETURN(RenderTarget target, RenderTarget::Create());
//   ASSIGN_OR_RETURN(RenderableMesh quad, CreateRenderableMesh(CreateQuadMesh()));
//   ASSIGN_OR_RETURN(Texture src, Texture::WrapExternal(name, GL_TEXTURE_2D, width, height));
//   MP_RETURN_IF_ERROR(target.SetColorbuffer(dst));
//   Render(program, texture_location, nullptr, target, src, quad, RenderMode::kOverwrite);
//
// Internal to the renderers' library. Everything here runs with the GL context current. Nothing
// here flushes: a renderer flushes once its pass is drawn, so that a software rasteriser draws
// the pass as one scene rather than one per draw.
// Programs follow one convention: "position" at attribute 0, "tex_coord" at 1, the sampled
// texture on unit 1 behind the sampler uniform "texture".

#ifndef MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_RENDER_OBJECTS_H_
#define MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_RENDER_OBJECTS_H_

#include <cstdint>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "mediapipe/framework/formats/image_frame.h"
#include "mediapipe/gpu/gl_base.h"
#include "mediapipe/gpu/gl_names.h"
#include "mediapipe/modules/face_geometry/protos/mesh_3d.pb.h"

namespace mediapipe::face_geometry {

inline constexpr GLint kPositionAttribute = 0;
inline constexpr GLint kTexCoordAttribute = 1;

// One texture as the renderers see it: borrowed (wrapped) or owned (uploaded, deleted with the
// object). Move-only.
class Texture {
 public:
  // A texture the caller keeps owning. Fails (RET_CHECK) for the name 0.
  static absl::StatusOr<Texture> WrapExternal(GLuint handle, GLenum target, int width, int height);
  // Uploads an SRGB or SRGBA frame into a new GL_TEXTURE_2D, sampled as ChooseSampling says.
  // Reports its failures to QoS (410 to 414; 414 also for a side above GL_MAX_TEXTURE_SIZE).
  static absl::StatusOr<Texture> CreateFromImageFrame(const ImageFrame& image_frame);

  GLuint name() const { return name_; }
  GLenum target() const { return target_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  Texture(GLuint name, GLenum target, int width, int height, UniqueTexture owned)
      : name_(name), target_(target), width_(width), height_(height), owned_(std::move(owned)) {}

  GLuint name_;
  GLenum target_;
  int width_;
  int height_;
  UniqueTexture owned_;  // empty for a wrapped texture
};

// How an uploaded texture is minified. Trilinear sampling needs mipmaps, and OpenGL ES 2.0
// without GL_OES_texture_npot only completes mipmapped textures whose sides are powers of two:
// anything else would sample as black. Such textures are sampled linearly without mipmaps.
struct TextureSampling {
  GLenum min_filter;
  bool generate_mipmaps;
};
TextureSampling ChooseSampling(int width, int height, bool npot_mipmaps_supported);

// A framebuffer whose colour buffer is set every frame, plus a depth renderbuffer made at the
// first colour buffer and re-made only when the size changes.
class RenderTarget {
 public:
  // Fails (RET_CHECK) when GL gives no framebuffer name.
  static absl::StatusOr<RenderTarget> Create();

  // Attaches `texture` as the colour buffer, with a depth buffer of its size, and takes its size
  // as the viewport. Fails when no renderbuffer can be made.
  absl::Status SetColorbuffer(const Texture& texture);
  // Binds the framebuffer and sets the viewport to the colour buffer's size.
  void Bind() const;
  void Unbind() const;
  // Fills the depth buffer with 1; the colour buffer keeps its pixels.
  void ClearDepth() const;

  // The depth renderbuffer's name, 0 before the first colour buffer.
  GLuint depth_renderbuffer() const { return depth_renderbuffer_.get(); }

 private:
  explicit RenderTarget(UniqueFramebuffer framebuffer) : framebuffer_(std::move(framebuffer)) {}

  UniqueFramebuffer framebuffer_;
  UniqueRenderbuffer depth_renderbuffer_;
  int viewport_width_ = -1;
  int viewport_height_ = -1;
};

// Copies whole textures through a framebuffer that reads from the source. A software rasteriser
// does it as a memory copy, where a drawn copy samples every pixel.
class TextureCopier {
 public:
  // Fails (RET_CHECK) when GL gives no framebuffer name.
  static absl::StatusOr<TextureCopier> Create();

  // Copies `from` into `to`, which is no larger. False, with nothing copied, when GL refuses:
  // OpenGL ES 2.0 copies only into formats with no more channels than the source's, and BGRA
  // textures are an extension's, which some drivers cannot read into a framebuffer.
  bool Copy(const Texture& from, const Texture& to) const;

 private:
  explicit TextureCopier(UniqueFramebuffer framebuffer) : framebuffer_(std::move(framebuffer)) {}

  UniqueFramebuffer framebuffer_;
};

// A triangle mesh with interleaved x, y, z, u, v vertices and 16-bit indices.
struct RenderableMesh {
  static constexpr int kVertexSize = 5;
  static constexpr int kPositionSize = 3;
  static constexpr int kTexCoordSize = 2;
  static constexpr int kPositionOffset = 0;
  static constexpr int kTexCoordOffset = 3;

  GLenum primitive_type = GL_TRIANGLES;
  std::vector<float> vertex_buffer;
  std::vector<uint16_t> index_buffer;
};

// Fails (RET_CHECK) for a primitive type other than TRIANGLE and for an index above 65535.
absl::StatusOr<RenderableMesh> CreateRenderableMesh(const Mesh3d& mesh_3d);

// Two triangles over the viewport, texture coordinate (0, 0) at the first row and column.
Mesh3d CreateQuadMesh();

// A uniform a renderer's program sets, and the event (30706, sub_cmd) reported when a linked
// program lacks it.
struct RequiredUniform {
  const char* name;
  int32_t sub_cmd;
  const char* message;
};

// Reports each of `uniforms` that `program` lacks, in order. A missing uniform does not fail
// the renderer: GL ignores values set at its location, -1.
void ReportMissingUniforms(GLuint program, absl::Span<const RequiredUniform> uniforms);

// A rectangle of the render target's pixels, counted from its first column and row.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool empty() const { return width <= 0 || height <= 0; }
};

// The pixels of a `target_width` x `target_height` target whose centres may lie inside the box
// from (`left`, `top`) to (`right`, `bottom`), in pixels: the box's pixels with one to spare on
// every side, so that a shader's own box test still decides at the edges. Empty when the box is
// empty, outside the target, or not a number.
PixelRect CoveringPixelRect(float left, float top, float right, float bottom, int target_width,
                            int target_height);

// The pixels of a `target_width` x `target_height` target outside `rect`, which lies within it:
// up to four rectangles (the rows above and below `rect`, then the columns beside it) that tile
// the target together with `rect`, without overlapping.
absl::InlinedVector<PixelRect, 4> PixelRectsAround(const PixelRect& rect, int target_width,
                                                   int target_height);

// Confines drawing to `rect` (the scissor test) for the object's life. A software rasteriser
// then skips the fragments outside, where a branch in the shader would still pay for both sides.
class ScopedScissor {
 public:
  explicit ScopedScissor(const PixelRect& rect);
  ~ScopedScissor();
  ScopedScissor(const ScopedScissor&) = delete;
  ScopedScissor& operator=(const ScopedScissor&) = delete;
};

// Samples `texture` with the nearest texel, minified and magnified, for the object's life, and
// then restores its filters. For draws that read a texture of the target's size only at
// whole-pixel offsets from pixel centres, where linear sampling reads the same texels.
class ScopedNearestSampling {
 public:
  explicit ScopedNearestSampling(const Texture& texture);
  ~ScopedNearestSampling();
  ScopedNearestSampling(const ScopedNearestSampling&) = delete;
  ScopedNearestSampling& operator=(const ScopedNearestSampling&) = delete;

 private:
  void SetFilters(GLint min_filter, GLint mag_filter) const;

  const Texture& texture_;
  GLint min_filter_ = GL_NEAREST_MIPMAP_LINEAR;
  GLint mag_filter_ = GL_LINEAR;
};

enum class RenderMode {
  kBlended = 0,    // colour blended by source alpha, destination alpha kept; depth tested, written
  kOverwrite = 1,  // replaces the target, alpha included; no depth
};

// Column-major 4x4 matrices for programs that have `projection_mat` and `model_mat`.
struct MatrixUniforms {
  GLint projection_location;
  const float* projection;
  GLint model_location;
  const float* model;
};

// Draws `mesh` with `program` sampling `texture` into `target`; `matrices` may be null for a
// program without them. Leaves blending, depth testing, depth writes, the program, the
// framebuffer, texture unit 1 and the attribute arrays as it found them in a fresh context.
void Render(GLuint program, GLint texture_location, const MatrixUniforms* matrices,
            const RenderTarget& target, const Texture& texture, const RenderableMesh& mesh,
            RenderMode mode);

}  // namespace mediapipe::face_geometry

#endif  // MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_RENDER_OBJECTS_H_
