/*
 * Builds and draws the full-viewport textured quad used by GPU tests. Create puts a precision
 * preamble in front of the caller's fragment shader and links it with a fixed vertex shader whose
 * two attributes are bound to locations 0 and 1. It then looks up `input_frame`. Draw feeds the
 * quad from client-side arrays, draws it, and unbinds what it bound before reading GL errors.
 * BindFramebufferTo attaches the output texture and fits the viewport, and must come before Draw
 * for the result to land in that texture.
 */
#include "mediapipe/gpu/gl_test_util.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "mediapipe/gpu/gl_status.h"
#include "mediapipe/gpu/shader_util.h"

namespace mediapipe {
namespace {

// GLSL ES defines GL_FRAGMENT_PRECISION_HIGH where fragment shaders support highp; mediump is the
// fallback.
constexpr char kPrecisionPreamble[] = R"(
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
)";

constexpr char kQuadVertexShader[] = R"(
  attribute vec4 position;
  attribute vec4 tex_coord;
  varying vec2 sample_coordinate;
  void main() {
    gl_Position = position;
    sample_coordinate = tex_coord.xy;
  }
)";

// These must match the order of the attribute and location arrays in Create and the attribute
// pointers set in Draw.
constexpr GLint kPositionLocation = 0;
constexpr GLint kTexCoordLocation = 1;

// Two triangles over the viewport; texture coordinate (0, 0) at the first texel row.
constexpr GLfloat kQuadPositions[] = {-1, -1, 1, -1, -1, 1, 1, 1};
// Each texture coordinate is its position mapped from [-1, 1] to [0, 1]: (-1, -1) samples (0, 0)
// and (1, 1) samples (1, 1).
constexpr GLfloat kQuadTexCoords[] = {0, 0, 1, 0, 0, 1, 1, 1};

}  // namespace

absl::StatusOr<std::unique_ptr<QuadProgram>> QuadProgram::Create(const char* fragment_shader) {
  const std::string fragment_source = absl::StrCat(kPrecisionPreamble, fragment_shader);
  const GLchar* attributes[] = {"position", "tex_coord"};
  const GLint locations[] = {kPositionLocation, kTexCoordLocation};
  GLuint program = 0;
  // The count 2 is the length of both the attribute and the location arrays.
  GlhCreateProgram(kQuadVertexShader, fragment_source.c_str(), 2, attributes, locations, &program);
  if (program == 0) return absl::InternalError("Failed to build the quad program.");
  // Wrapped only after the zero check, so the owner always counts a real program.
  UniqueProgram owned(program);
  // Is -1 when the fragment shader has no `input_frame`; GL ignores glUniform1i at location -1.
  const GLint input_frame = glGetUniformLocation(owned.get(), "input_frame");
  return std::unique_ptr<QuadProgram>(new QuadProgram(std::move(owned), input_frame));
}

absl::Status QuadProgram::Draw(GLuint texture) const {
  glUseProgram(program_.get());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The sampler reads texture unit 0, the unit made active above.
  glUniform1i(input_frame_location_, 0);
  glVertexAttribPointer(kPositionLocation, 2, GL_FLOAT, GL_FALSE, 0, kQuadPositions);
  glEnableVertexAttribArray(kPositionLocation);
  glVertexAttribPointer(kTexCoordLocation, 2, GL_FLOAT, GL_FALSE, 0, kQuadTexCoords);
  glEnableVertexAttribArray(kTexCoordLocation);
  // Four strip vertices make the two triangles covering the viewport.
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(kTexCoordLocation);
  glDisableVertexAttribArray(kPositionLocation);
  // Unbinding the texture and program leaves neither bound for the next GL call on this thread.
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  return GlErrorToStatus("QuadProgram::Draw");
}

absl::Status BindFramebufferTo(GLuint framebuffer, GLuint texture, int width, int height) {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  // On failure, the framebuffer stays bound with the texture attached and the viewport is left
  // unchanged.
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    return absl::InternalError(absl::StrCat("Framebuffer incomplete: 0x", absl::Hex(status)));
  }
  // Viewport set only once the framebuffer is complete, sized to the texture so each fragment maps
  // to one texel.
  glViewport(0, 0, width, height);
  return absl::OkStatus();
}

}  // namespace mediapipe
