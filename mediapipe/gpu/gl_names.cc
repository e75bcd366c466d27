/*
 * Keeps a per-kind count of the GL names held by the UniqueGlName owners, and deletes each name
 * with the GL call for its kind. Adopting a nonzero name adds one, Delete deletes and subtracts
 * one, and release subtracts one without deleting. The Gen helpers make one name and wrap it, so a
 * glGen call that yields 0 gives an empty owner and leaves the count unchanged.
 */
#include "mediapipe/gpu/gl_names.h"

#include <array>
#include <atomic>

#include "glog/logging.h"

namespace mediapipe {
namespace {

// Sizes the array from kProgram, the last enumerator, so the six kinds get six counters indexed by
// their enum value.
constexpr int kKindCount = static_cast<int>(GlObjectKind::kProgram) + 1;

// Zero-initialised before any static constructor runs. Relaxed atomics: the counts are
// statistics read by tests, not synchronisation.
std::array<std::atomic<int64_t>, kKindCount> live_counts;

std::atomic<int64_t>& LiveCount(GlObjectKind kind) { return live_counts[static_cast<int>(kind)]; }

}  // namespace

int64_t LiveGlObjectCount(GlObjectKind kind) {
  return LiveCount(kind).load(std::memory_order_relaxed);
}

namespace gl_names_internal {

void CountAdopted(GlObjectKind kind) { LiveCount(kind).fetch_add(1, std::memory_order_relaxed); }

void CountReleased(GlObjectKind kind) { LiveCount(kind).fetch_sub(1, std::memory_order_relaxed); }

// Called from reset() only with a nonzero name; the DCHECK is compiled only into debug builds.
void Delete(GlObjectKind kind, GLuint name) {
  DCHECK(eglGetCurrentContext() != EGL_NO_CONTEXT) << "GL name deleted off its GL thread";
  switch (kind) {
    case GlObjectKind::kTexture:
      glDeleteTextures(1, &name);
      break;
    case GlObjectKind::kFramebuffer:
      glDeleteFramebuffers(1, &name);
      break;
    case GlObjectKind::kRenderbuffer:
      glDeleteRenderbuffers(1, &name);
      break;
    case GlObjectKind::kBuffer:
      glDeleteBuffers(1, &name);
      break;
    case GlObjectKind::kShader:
      glDeleteShader(name);
      break;
    case GlObjectKind::kProgram:
      glDeleteProgram(name);
      break;
  }
  // Subtracts the one that adoption added, so a name made, adopted and reset nets zero.
  LiveCount(kind).fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace gl_names_internal

UniqueTexture GenTexture() {
  GLuint name = 0;
  glGenTextures(1, &name);
  // A zero name builds an empty owner that is not counted.
  return UniqueTexture(name);
}

UniqueFramebuffer GenFramebuffer() {
  GLuint name = 0;
  glGenFramebuffers(1, &name);
  return UniqueFramebuffer(name);
}

UniqueRenderbuffer GenRenderbuffer() {
  GLuint name = 0;
  glGenRenderbuffers(1, &name);
  return UniqueRenderbuffer(name);
}

UniqueBuffer GenBuffer() {
  GLuint name = 0;
  glGenBuffers(1, &name);
  return UniqueBuffer(name);
}

}  // namespace mediapipe
