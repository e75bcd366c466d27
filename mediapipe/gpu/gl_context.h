// File: gl_context.h
//
// GlContext: a headless OpenGL ES 2.0 context together with the thread it is current on. Every
// GL call for the context runs on that thread (the GL thread); other threads hand it functions:
//
//   absl::StatusOr<std::shared_ptr<GlContext>> context = GlContext::Create();
//   ...
//   absl::Status status = (*context)->Run([&]() -> absl::Status {
//     glBindFramebuffer(GL_FRAMEBUFFER, my_framebuffer);
//     ...
//     return GlErrorToStatus("Draw");
//   });
//
// One context serves a whole graph: its GPU calculators share it through GpuResources, so the
// textures they pass each other need no synchronisation. The context keeps a texture pool
// (gl_texture_pool.h) that GpuBuffers draw from and return to.
//
// There is no window and no default framebuffer: draw into framebuffers of your own.

#ifndef MEDIAPIPE_GPU_GL_CONTEXT_H_
#define MEDIAPIPE_GPU_GL_CONTEXT_H_

#include <memory>
#include <string>
#include <thread>

#include "absl/functional/any_invocable.h"
#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "mediapipe/gpu/gl_base.h"
#include "mediapipe/gpu/gl_texture_pool.h"

namespace mediapipe {

class GlContext : public std::enable_shared_from_this<GlContext> {
 public:
  // Starts the GL thread and creates the context there. Unavailable when the machine has no
  // EGL display that initialises; Internal for other EGL failures.
  static absl::StatusOr<std::shared_ptr<GlContext>> Create();
  // Likewise, a context in the share group of `share_with`, with a GL thread of its own: for
  // work that must not hold up `share_with`'s thread, such as linking programs. An object one
  // context made is ready for the other once its thread has called glFinish.
  static absl::StatusOr<std::shared_ptr<GlContext>> CreateShared(const GlContext& share_with);

  // Runs the functions still queued, deletes the pooled textures, destroys the EGL context and
  // ends the GL thread. Waits for the thread unless it runs on the GL thread itself (when a
  // function there drops the last reference); the thread then finishes on its own.
  ~GlContext();

  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Runs `gl_func` on the GL thread and returns its status when it has run. Functions from all
  // threads run one at a time, in the order they arrive. Called on the GL thread (from inside
  // another function), runs `gl_func` at once. `gl_func` must not wait for a thread that is
  // itself waiting in Run.
  absl::Status Run(absl::FunctionRef<absl::Status()> gl_func);

  // Queues `gl_func` for the GL thread and returns without waiting; on the GL thread, runs it
  // at once. For work nobody waits for, such as giving a texture back to the pool.
  void RunWithoutWaiting(absl::AnyInvocable<void() &&> gl_func);

  // True on the GL thread.
  bool IsCurrent() const;

  // The context whose GL thread calls this; null on any other thread.
  static std::shared_ptr<GlContext> GetCurrent();

  // What the context reported when it was created; any thread.
  bool HasGlExtension(absl::string_view extension) const;
  // The major version of OpenGL ES (2 under MESA_GLES_VERSION_OVERRIDE=2.0 on Mesa).
  int gl_major_version() const { return gl_major_version_; }
  // GL_MAX_TEXTURE_SIZE: the largest width or height of a texture.
  int max_texture_size() const { return max_texture_size_; }
  // GL_EXT_texture_format_BGRA8888: GL_BGRA_EXT textures exist.
  bool SupportsBgraTextures() const { return bgra_textures_; }
  // GL_EXT_read_format_bgra: glReadPixels can write GL_BGRA_EXT.
  bool SupportsBgraReadback() const { return bgra_readback_; }

  // GL thread only: the pool GpuBuffers of this context draw from.
  GlTexturePool& texture_pool();
  // Any thread: puts `texture` into the pool, on the GL thread and without waiting.
  void KeepTextureForReuse(const GlTextureKey& key, UniqueTexture texture);
  // GL thread only: a framebuffer for short-lived use such as readback. Whoever binds it
  // attaches what it needs and binds framebuffer 0 again before returning.
  GLuint scratch_framebuffer();

 private:
  struct ThreadState;

  explicit GlContext(std::shared_ptr<ThreadState> state, EGLContext share_with);
  static absl::StatusOr<std::shared_ptr<GlContext>> Create(EGLContext share_with);
  static void ThreadMain(std::shared_ptr<ThreadState> state, EGLContext share_with);
  // Reads the extensions, version and limits. GL thread, once, before Create returns.
  void ReadCapabilities();

  const std::shared_ptr<ThreadState> state_;
  // Written by ReadCapabilities before Create returns; read-only afterwards.
  std::string extensions_;
  int gl_major_version_ = 0;
  int max_texture_size_ = 0;
  bool bgra_textures_ = false;
  bool bgra_readback_ = false;
  // Declared last: starts after, and ends before, everything it reads.
  std::thread thread_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_GPU_GL_CONTEXT_H_
