/*
 * Turns pending GL errors into an absl::Status. GlErrorToStatus drains up to eight errors from
 * glGetError, names each with GlErrorName, and joins them after the caller's site string.
 */
#include "mediapipe/gpu/gl_status.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "mediapipe/gpu/gl_base.h"

namespace mediapipe {
namespace {

const char* GlErrorName(GLenum error) {
  switch (error) {
    case GL_INVALID_ENUM:
      return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
      return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
      return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
      return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY:
      return "GL_OUT_OF_MEMORY";
    default:
      // Codes outside this list, such as GL_CONTEXT_LOST, print as unknown; the caller still
      // prints their hex value.
      return "unknown";
  }
}

}  // namespace

absl::Status GlErrorToStatus(absl::string_view site) {
  DCHECK(eglGetCurrentContext() != EGL_NO_CONTEXT) << "GlErrorToStatus called off the GL thread";
  std::string errors;
  // GL may record several errors; each glGetError returns and clears one. A lost context keeps
  // reporting GL_CONTEXT_LOST, hence the bound.
  constexpr int kMaxErrors = 8;
  for (int i = 0; i < kMaxErrors; ++i) {
    const GLenum error = glGetError();
    // The first GL_NO_ERROR means nothing more is pending.
    if (error == GL_NO_ERROR) break;
    // Two errors give "site: GL error GL_INVALID_ENUM (0x500), GL error GL_INVALID_VALUE (0x501)".
    absl::StrAppend(&errors, errors.empty() ? "" : ", ", "GL error ", GlErrorName(error), " (0x",
                    absl::Hex(error), ")");
  }
  // `errors` stays empty only when the first glGetError returned GL_NO_ERROR.
  if (errors.empty()) return absl::OkStatus();
  return absl::InternalError(absl::StrCat(site, ": ", errors));
}

}  // namespace mediapipe
