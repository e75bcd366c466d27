// File: gl_status.h
//
// GL errors as absl::Status: call after a sequence of GL calls whose failure matters.
//
//   glTexImage2D(...);
//   MP_RETURN_IF_ERROR(GlErrorToStatus("Uploading the effect texture"));

#ifndef MEDIAPIPE_GPU_GL_STATUS_H_
#define MEDIAPIPE_GPU_GL_STATUS_H_

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace mediapipe {

// Reads and clears every pending GL error. OK when there was none; otherwise Internal, naming
// `site` and the errors ("Uploading the effect texture: GL error GL_OUT_OF_MEMORY (0x505)").
// The GL context must be current.
absl::Status GlErrorToStatus(absl::string_view site);

}  // namespace mediapipe

#endif  // MEDIAPIPE_GPU_GL_STATUS_H_
