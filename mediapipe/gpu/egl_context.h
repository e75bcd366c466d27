// File: egl_context.h
//
// EglContext: a headless OpenGL ES 2.0 context, made current on the thread that creates it.
// GlContext owns one on its GL thread; nothing else needs this type.

#ifndef MEDIAPIPE_GPU_EGL_CONTEXT_H_
#define MEDIAPIPE_GPU_EGL_CONTEXT_H_

#include <memory>

#include "absl/status/statusor.h"
#include "mediapipe/gpu/gl_base.h"

namespace mediapipe {

class EglContext {
 public:
  // Creates an ES 2.0 context on the process's headless display and makes it current on the
  // calling thread. The display is, in order of preference: a hardware EGL device, Mesa's
  // surfaceless platform (a render node, else the llvmpipe software rasteriser), the default
  // display. There is no window: with a surfaceless context there is no framebuffer 0 to draw
  // into, so draw into framebuffers of your own.
  static absl::StatusOr<std::unique_ptr<EglContext>> CreateCurrent();
  // Likewise, in the share group of `share_with` (EGL_NO_CONTEXT: a group of its own), so that
  // both see the same textures, buffers, shaders and programs.
  static absl::StatusOr<std::unique_ptr<EglContext>> CreateCurrent(EGLContext share_with);

  // The EGL context, for contexts that share its group. Any thread.
  EGLContext context() const { return context_; }

  // Releases the context from the calling thread and destroys it with every GL object it still
  // holds. REQUIRES: runs on the thread that created it.
  ~EglContext();

  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;

 private:
  EglContext(EGLDisplay display, EGLContext context, EGLSurface surface)
      : display_(display), context_(context), surface_(surface) {}

  EGLDisplay display_;
  EGLContext context_;
  // A 1x1 pbuffer when the display cannot make a context current without a surface, else
  // EGL_NO_SURFACE.
  EGLSurface surface_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_GPU_EGL_CONTEXT_H_
