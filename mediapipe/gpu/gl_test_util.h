// File: gl_test_util.h
//
// Drawing helpers for the GPU tests and benchmarks: a program that draws one texture over the
// whole viewport through a fragment shader of the test's choosing.

#ifndef MEDIAPIPE_GPU_GL_TEST_UTIL_H_
#define MEDIAPIPE_GPU_GL_TEST_UTIL_H_

#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "mediapipe/gpu/gl_base.h"
#include "mediapipe/gpu/gl_names.h"

namespace mediapipe {

// Fragment shader bodies for QuadProgram: they read `input_frame` at `sample_coordinate`.
inline constexpr char kCopyFragmentShader[] = R"(
  varying vec2 sample_coordinate;
  uniform sampler2D input_frame;
  void main() { gl_FragColor = texture2D(input_frame, sample_coordinate); }
)";
inline constexpr char kInvertFragmentShader[] = R"(
  varying vec2 sample_coordinate;
  uniform sampler2D input_frame;
  void main() {
    vec4 color = texture2D(input_frame, sample_coordinate);
    gl_FragColor = vec4(1.0 - color.rgb, color.a);
  }
)";

class QuadProgram {
 public:
  // Links `fragment_shader` (without a precision statement: highp is prepended where the GPU
  // has it) with a pass-through vertex shader. GL thread only, like every method.
  static absl::StatusOr<std::unique_ptr<QuadProgram>> Create(const char* fragment_shader);

  // Draws `texture` (GL_TEXTURE_2D) over the bound framebuffer's viewport, sampling texel
  // centres: a copy shader reproduces the texture exactly when the viewport matches its size.
  absl::Status Draw(GLuint texture) const;

 private:
  QuadProgram(UniqueProgram program, GLint input_frame_location)
      : program_(std::move(program)), input_frame_location_(input_frame_location) {}

  UniqueProgram program_;
  GLint input_frame_location_;
};

// Binds `framebuffer` with `texture` (width x height) as its colour attachment and sets the
// viewport to cover it. GL thread only.
absl::Status BindFramebufferTo(GLuint framebuffer, GLuint texture, int width, int height);

}  // namespace mediapipe

#endif  // MEDIAPIPE_GPU_GL_TEST_UTIL_H_
