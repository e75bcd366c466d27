// File: gl_names.h
//
// Owners for GL object names: each kind of GL object has its own move-only type, so a
// framebuffer cannot be deleted as a texture and no name is deleted twice.
//
//   UniqueTexture texture = GenTexture();   // glGenTextures
//   glBindTexture(GL_TEXTURE_2D, texture.get());
//   ...                                     // glDeleteTextures when `texture` goes away
//
// Names belong to the GL context that made them: create, use and destroy them on that
// context's thread (GlContext::Run). Destruction checks this in debug builds.
//
// Every name made or adopted by these types is counted per kind until it is deleted, so that
// tests can see GL objects leak (GL itself cannot list the live objects of a context).

#ifndef MEDIAPIPE_GPU_GL_NAMES_H_
#define MEDIAPIPE_GPU_GL_NAMES_H_

#include <cstdint>
#include <utility>

#include "mediapipe/gpu/gl_base.h"

namespace mediapipe {

enum class GlObjectKind { kTexture, kFramebuffer, kRenderbuffer, kBuffer, kShader, kProgram };

// Names of `kind` that the owner types below hold in the whole process, all contexts together.
int64_t LiveGlObjectCount(GlObjectKind kind);

namespace gl_names_internal {
void CountAdopted(GlObjectKind kind);
void CountReleased(GlObjectKind kind);
// Deletes `name` with the call that matches `kind`. The owning context must be current.
void Delete(GlObjectKind kind, GLuint name);
}  // namespace gl_names_internal

template <GlObjectKind kKind>
class UniqueGlName {
 public:
  UniqueGlName() = default;
  // Takes ownership of `name`, made by the glGen*/glCreate* call of this kind; 0 stays empty.
  explicit UniqueGlName(GLuint name) : name_(name) {
    if (name_ != 0) gl_names_internal::CountAdopted(kKind);
  }
  UniqueGlName(UniqueGlName&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
  UniqueGlName& operator=(UniqueGlName&& other) noexcept {
    if (this != &other) {
      reset();
      name_ = std::exchange(other.name_, 0);
    }
    return *this;
  }
  UniqueGlName(const UniqueGlName&) = delete;
  UniqueGlName& operator=(const UniqueGlName&) = delete;
  ~UniqueGlName() { reset(); }

  GLuint get() const { return name_; }
  explicit operator bool() const { return name_ != 0; }
  void reset() {
    if (name_ != 0) gl_names_internal::Delete(kKind, std::exchange(name_, 0));
  }
  // Gives up ownership without deleting: the caller now owns (and must delete) the name.
  [[nodiscard]] GLuint release() {
    if (name_ != 0) gl_names_internal::CountReleased(kKind);
    return std::exchange(name_, 0);
  }

 private:
  GLuint name_ = 0;
};

using UniqueTexture = UniqueGlName<GlObjectKind::kTexture>;
using UniqueFramebuffer = UniqueGlName<GlObjectKind::kFramebuffer>;
using UniqueRenderbuffer = UniqueGlName<GlObjectKind::kRenderbuffer>;
using UniqueBuffer = UniqueGlName<GlObjectKind::kBuffer>;
using UniqueShader = UniqueGlName<GlObjectKind::kShader>;
using UniqueProgram = UniqueGlName<GlObjectKind::kProgram>;

// Each makes one name of its kind; the result is empty when GL fails to make one.
UniqueTexture GenTexture();
UniqueFramebuffer GenFramebuffer();
UniqueRenderbuffer GenRenderbuffer();
UniqueBuffer GenBuffer();

}  // namespace mediapipe

#endif  // MEDIAPIPE_GPU_GL_NAMES_H_
