/*
 * Tests the shader helpers against a real GL context. Each fixture test creates a context,
 * installs a compile error hook that appends every info log to logs_, and removes the hook in
 * TearDown. Work that touches GL runs inside context_->Run, and the assertions read the captured
 * values after Run returns. The tests cover a successful link with fixed attribute locations, a
 * rejected fragment shader through both GlhCreateProgram and GlhCompileShader, a cleared hook, and
 * the environment variable read by DriverCachesCompiledShaders, which needs no context.
 */
#include "mediapipe/gpu/shader_util.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/gpu/gl_context.h"
#include "mediapipe/gpu/gl_names.h"

namespace mediapipe {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Both attributes are read in main, so the linker keeps them active and glGetAttribLocation
// returns their bound locations.
constexpr char kVertexShader[] = R"(
  attribute vec4 position;
  attribute vec4 tex_coord;
  varying vec2 v_tex_coord;
  void main() { gl_Position = position; v_tex_coord = tex_coord.xy; }
)";
constexpr char kFragmentShader[] = R"(
  precision mediump float;
  varying vec2 v_tex_coord;
  uniform sampler2D texture;
  void main() { gl_FragColor = texture2D(texture, v_tex_coord); }
)";
// An undeclared identifier: every GLSL compiler rejects it and names it in the log.
constexpr char kBrokenFragmentShader[] = R"(
  precision mediump float;
  void main() { gl_FragColor = undeclared_colour; }
)";

class ShaderUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    absl::StatusOr<std::shared_ptr<GlContext>> context = GlContext::Create();
    ASSERT_TRUE(context.ok()) << context.status();
    context_ = *std::move(context);
    // The hook captures `this` and runs on whichever thread does the compiling.
    SetShaderCompileErrorHook([this](absl::string_view log) { logs_.emplace_back(log); });
  }
  // Clearing the hook keeps a later compile from calling into this fixture after it is destroyed.
  void TearDown() override { SetShaderCompileErrorHook(nullptr); }

  // Links the two sources with "position" at 0 and "tex_coord" at 1; returns the program.
  GLuint CreateProgram(const char* vertex, const char* fragment) {
    // A non-zero start value shows that GlhCreateProgram wrote the result even when it failed.
    GLuint program = 12345;  // must be overwritten, failure included
    context_
        ->Run([&] {
          const GLchar* names[] = {"position", "tex_coord"};
          const GLint locations[] = {0, 1};
          // Run's status is ignored because the outcome is read from `program`.
          GlhCreateProgram(vertex, fragment, 2, names, locations, &program);
          return absl::OkStatus();
        })
        .IgnoreError();
    return program;
  }

  std::shared_ptr<GlContext> context_;
  std::vector<std::string> logs_;
};

TEST_F(ShaderUtilTest, LinksWithTheAttributesAtTheGivenLocations) {
  const GLuint program = CreateProgram(kVertexShader, kFragmentShader);
  ASSERT_NE(program, 0u);
  EXPECT_THAT(logs_, IsEmpty());
  GLint position = -1, tex_coord = -1;
  GLint shaders = -1;
  ASSERT_TRUE(context_
                  ->Run([&] {
                    position = glGetAttribLocation(program, "position");
                    tex_coord = glGetAttribLocation(program, "tex_coord");
                    glGetProgramiv(program, GL_ATTACHED_SHADERS, &shaders);
                    // Wrapping the handle deletes the program when the lambda returns, after the
                    // queries above have run.
                    UniqueProgram owned(program);  // the caller owns it
                    return absl::OkStatus();
                  })
                  .ok());
  EXPECT_EQ(position, 0);
  EXPECT_EQ(tex_coord, 1);
  // Zero attached shaders means GlhCreateProgram detached both before their handles deleted them.
  EXPECT_EQ(shaders, 0);  // the shaders are not left behind
}

TEST_F(ShaderUtilTest, CompileFailureReachesTheHookWithTheLogAndYieldsNoProgram) {
  // These counts are taken before the attempt. Equal counts afterwards mean the failed build
  // deleted every shader and program it created.
  const int64_t shaders_before = LiveGlObjectCount(GlObjectKind::kShader);
  const int64_t programs_before = LiveGlObjectCount(GlObjectKind::kProgram);

  EXPECT_EQ(CreateProgram(kVertexShader, kBrokenFragmentShader), 0u);

  // Exactly one log is expected because the vertex shader compiles and only the fragment shader
  // fails.
  ASSERT_THAT(logs_, SizeIs(1));
  EXPECT_THAT(logs_[0], HasSubstr("undeclared_colour"));
  EXPECT_EQ(LiveGlObjectCount(GlObjectKind::kShader), shaders_before);
  EXPECT_EQ(LiveGlObjectCount(GlObjectKind::kProgram), programs_before);
}

TEST_F(ShaderUtilTest, ClearedHookIsNotCalled) {
  // Clears the hook that SetUp installed, so the failure is still logged but nothing reaches
  // logs_.
  SetShaderCompileErrorHook(nullptr);
  EXPECT_EQ(CreateProgram(kVertexShader, kBrokenFragmentShader), 0u);
  EXPECT_THAT(logs_, IsEmpty());
}

TEST_F(ShaderUtilTest, CompileShaderReportsThroughTheHookToo) {
  // Both start values are the opposite of the expected result, so GlhCompileShader must write each
  // of them.
  GLuint shader = 12345;
  GLint ok = GL_TRUE;
  ASSERT_TRUE(context_
                  ->Run([&] {
                    ok = GlhCompileShader(GL_FRAGMENT_SHADER, kBrokenFragmentShader, &shader);
                    return absl::OkStatus();
                  })
                  .ok());
  EXPECT_EQ(ok, GL_FALSE);
  EXPECT_EQ(shader, 0u);
  ASSERT_THAT(logs_, SizeIs(1));
  EXPECT_THAT(logs_[0], HasSubstr("undeclared_colour"));
}

// Mesa's variable switches its shader cache off as a boolean; unset or false leaves it on.
TEST(DriverCachesCompiledShadersTest, FollowsMesasShaderCacheVariable) {
  // The pointer from getenv may be invalidated by the setenv calls below, so its text is copied
  // into `kept` before any change.
  const char* saved = std::getenv("MESA_SHADER_CACHE_DISABLE");
  const std::string kept = saved != nullptr ? saved : "";
  unsetenv("MESA_SHADER_CACHE_DISABLE");
  EXPECT_TRUE(DriverCachesCompiledShaders());
  // Mixed case such as "YES" exercises the case-insensitive comparison.
  for (const char* value : {"true", "1", "YES", "y"}) {
    setenv("MESA_SHADER_CACHE_DISABLE", value, 1);
    EXPECT_FALSE(DriverCachesCompiledShaders()) << value;
  }
  // An empty string is set but matches no accepted value, so caching still counts as on.
  for (const char* value : {"false", "0", ""}) {
    setenv("MESA_SHADER_CACHE_DISABLE", value, 1);
    EXPECT_TRUE(DriverCachesCompiledShaders()) << value;
  }
  // Restores the variable to its earlier state so other tests in the process see it unchanged.
  if (saved != nullptr) {
    setenv("MESA_SHADER_CACHE_DISABLE", kept.c_str(), 1);
  } else {
    unsetenv("MESA_SHADER_CACHE_DISABLE");
  }
}

}  // namespace
}  // namespace mediapipe
