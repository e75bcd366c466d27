// Per-frame GL time of the renderers' passes, beside what they are measured against:
//  - the beauty and V-line passes with every effect on and a face box of a quarter of the frame,
//    beside one straightforward shader per pass that tests every feature with a uniform;
//  - everything off, beside a plain copy pass;
//  - the frame path (upload, both passes, readback), beside upload, copy and readback alone.
// Each iteration ends with glFinish, so the times are the GPU's. Compare ratios within one run.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "glog/logging.h"
#include "mediapipe/gpu/shader_util.h"
#include "mediapipe/modules/face_geometry/libs/effect_renderer.h"
#include "mediapipe/modules/face_geometry/libs/render_objects.h"
#include "mediapipe/modules/face_geometry/libs/testing/render_test_util.h"

namespace mediapipe::face_geometry {
namespace {

using testing::EmptyTexture;
using testing::RgbaImage;
using testing::SharedGlContext;
using testing::SyntheticPattern;
using testing::ToImageFrame;
using testing::UploadTexture;

// Times the effect renderers on a shared GL context against hand-written one-shader versions and a
// plain copy, at 1280x720 and 1920x1080. Each frame size has one Fixture, built on first use by
// FixtureFor and kept for the run, holding the source, intermediate and destination textures, both
// renderers and the three quad programs. A benchmark picks its fixture by state.range(0) and sets
// effect_params_ once. RunFrames then runs the body on the GL thread once per iteration. The quad
// programs share this vertex shader, which passes clip-space positions through and hands the
// texture coordinate's xy to the fragment stage.
constexpr char kQuadVertexShader[] = R"(
attribute vec4 position;
attribute vec4 tex_coord;
varying vec2 v_tex_coord;
void main() { gl_Position = position; v_tex_coord = tex_coord.xy; }
)";

// Samples the source at the interpolated coordinate and writes it unchanged: the cheapest
// full-frame pass, the floor the other passes are read against.
constexpr char kCopyFragmentShader[] = R"(
precision highp float;
varying vec2 v_tex_coord;
uniform sampler2D texture;
void main() { gl_FragColor = texture2D(texture, v_tex_coord); }
)";

// The beauty source pass as one shader, every feature behind a uniform test and every constant
// computed per pixel, in highp.
constexpr char kStraightforwardBeautyShader[] = R"(
precision highp float;
varying vec2 v_tex_coord;
uniform sampler2D texture;
uniform vec2 resolution;
uniform float smoothLevel;
uniform vec2 skinWhitenLevel;
uniform int effectSkinEnable;
uniform int effectColorFilterEnable;
uniform vec2 faceLeftTop;
uniform vec2 faceRightBottom;
uniform float colorExposure, colorHighlights, colorShadows, colorContrast, colorBrightness;
uniform float colorSaturation, colorVibrance, colorSharpeness, colorVignette;
void main() {
  vec4 c = texture2D(texture, v_tex_coord);
  if (effectSkinEnable == 1) {
    if (v_tex_coord.x > faceLeftTop.x && v_tex_coord.y > faceLeftTop.y &&
        v_tex_coord.x < faceRightBottom.x && v_tex_coord.y < faceRightBottom.y) {
      vec2 p = v_tex_coord * resolution;
      vec3 centre = c.rgb;
      float sigma = 0.006 * (smoothLevel * 40.0 / 100.0 + 12.0);
      vec3 sum = vec3(0.0);
      float norm = 0.0;
      for (int i = -3; i <= 3; ++i) {
        float d = float(i) * 4.0;
        float ws = exp(-2.0 * d * d / 6401.601) / 200.5045;
        vec3 s = texture2D(texture, vec2(p.x + d, p.y) / resolution).rgb;
        float r = length(s - centre);
        float w = exp(-2.0 * r * r / (sigma * sigma)) / sqrt(6.28 * sigma * sigma) * ws;
        sum += w * s; norm += w;
        s = texture2D(texture, vec2(p.x, p.y + d) / resolution).rgb;
        r = length(s - centre);
        w = exp(-2.0 * r * r / (sigma * sigma)) / sqrt(6.28 * sigma * sigma) * ws;
        sum += w * s; norm += w;
      }
      c = vec4(sum / norm, 1.0);
    }
    if (skinWhitenLevel.y != 0.0) {
      c.rgb = log(c.rgb * (skinWhitenLevel.y - 1.0) + 1.0) / skinWhitenLevel.x;
    }
  }
  if (effectColorFilterEnable == 1) {
    vec3 rgb = c.rgb;
    float lum = dot(rgb, vec3(0.2125, 0.7154, 0.0721));
    if (colorBrightness != 0.0) rgb += lum * colorBrightness;
    if (colorContrast != 0.0) rgb = (rgb - 0.5) * (1.0 + colorContrast) + 0.5;
    if (colorSaturation != 1.0) rgb = mix(vec3(lum), rgb, colorSaturation);
    if (colorVibrance != 0.0) {
      float m = max(rgb.r, max(rgb.g, rgb.b));
      float a = (rgb.r + rgb.g + rgb.b) / 3.0;
      rgb = mix(rgb, vec3(m), min((m - a) * (-colorVibrance * 3.0), 1.0));
    }
    if (colorExposure != 0.0) rgb *= pow(2.0, colorExposure);
    if (colorSharpeness != 0.0) {
      vec2 dx = vec2(3.0 / resolution.x, 0.0);
      vec2 dy = vec2(0.0, 3.0 / resolution.y);
      vec3 n = texture2D(texture, v_tex_coord - dx).rgb + texture2D(texture, v_tex_coord + dx).rgb +
               texture2D(texture, v_tex_coord + dy).rgb + texture2D(texture, v_tex_coord - dy).rgb;
      rgb += (4.0 * rgb - n) * colorSharpeness;
    }
    if (colorHighlights != 0.0) rgb *= 1.0 - lum * lum * colorHighlights;
    if (colorShadows != 0.0) rgb *= 1.0 - (1.0 - lum) * (1.0 - lum) * colorShadows;
    if (colorVignette != 0.0) {
      float s = smoothstep(0.5, 0.8, length(v_tex_coord - vec2(0.5)));
      if (colorVignette > 0.0) rgb *= 1.0 - colorVignette * s;
      else rgb = mix(rgb, vec3(1.0), -colorVignette * s);
    }
    c.rgb = clamp(rgb, 0.0, 1.0);
  }
  gl_FragColor = c;
}
)";

// The V-line warp as one shader, every value computed per pixel, in highp.
constexpr char kStraightforwardVlineShader[] = R"(
precision highp float;
varying vec2 v_tex_coord;
uniform sampler2D texture;
uniform vec3 centerPoint, leftV1, leftV2, rightV1, rightV2;
uniform float vLineRadius, frWidth, frHeight;
vec2 Displace(vec2 pos, vec3 v) {
  float reach = length(v.xy - centerPoint.xy);
  float d = length(v.xy - pos);
  if (d < reach) {
    pos -= (centerPoint.xy - v.xy) / vLineRadius * ((cos(d / reach * 3.141593) + 1.0) / 2.0);
  }
  return pos;
}
void main() {
  vec2 pos = vec2(v_tex_coord.x * frWidth, v_tex_coord.y * frHeight);
  pos = Displace(pos, leftV2);
  pos = Displace(pos, leftV1);
  pos = Displace(pos, rightV1);
  pos = Displace(pos, rightV2);
  gl_FragColor = texture2D(texture, vec2(pos.x / frWidth, pos.y / frHeight));
}
)";

// Aborts the binary on a failed status, printing it; a timed loop has no other error path.
void Check(const absl::Status& status) { CHECK(status.ok()) << status; }

// Binds position and tex_coord to kPositionAttribute and kTexCoordAttribute before linking, so the
// quad mesh drawn by Render feeds this vertex shader's inputs.
UniqueProgram LinkQuadProgram(const char* fragment_shader) {
  const GLchar* attributes[] = {"position", "tex_coord"};
  const GLint locations[] = {kPositionAttribute, kTexCoordAttribute};
  GLuint program = 0;
  GlhCreateProgram(kQuadVertexShader, fragment_shader, 2, attributes, locations, &program);
  // A program still 0 after GlhCreateProgram means none was made, and CHECK_NE aborts on it.
  CHECK_NE(program, 0u);
  return UniqueProgram(program);
}

// Top-left origin and a 63 degree vertical field of view with near 1 and far 10000; the benchmarks
// draw no mesh, so here the camera only has to pass CreateEffectRenderer's checks.
Environment BenchmarkEnvironment() {
  Environment environment;
  environment.set_origin_point_location(OriginPointLocation::TOP_LEFT_CORNER);
  environment.mutable_perspective_camera()->set_vertical_fov_degrees(63);
  environment.mutable_perspective_camera()->set_near(1);
  environment.mutable_perspective_camera()->set_far(10000);
  return environment;
}

// A face with a box of a quarter of the frame and jaw points around its lower half; no mesh
// is drawn (the lip effect is off), as the passes measured here are the full-frame ones.
FaceGeometry BenchmarkFace() {
  FaceGeometry face;
  MatrixData* pose = face.mutable_pose_transform_matrix();
  pose->set_rows(4);
  pose->set_cols(4);
  // Ones at packed indices 0, 5, 10 and 15 (i % 5 == 0) and zeros elsewhere make the 4x4 identity,
  // the same in either layout.
  for (int i = 0; i < 16; ++i) pose->add_packed_data(i % 5 == 0 ? 1 : 0);
  // The box runs from 0.25 to 0.75 on both axes: half the width by half the height, a quarter of
  // the frame's area for the skin filter to smooth.
  face.set_top_left_x(0.25f);
  face.set_top_left_y(0.25f);
  face.set_bottom_right_x(0.75f);
  face.set_bottom_right_y(0.75f);
  face.set_center_x(0.5f);
  face.set_center_y(0.5f);
  // Jaw points mirror each other about x = 0.5 and lie below the centre (y down), at y 0.6 and
  // 0.72.
  face.set_left_v1_x(0.33f);
  face.set_left_v1_y(0.6f);
  face.set_left_v2_x(0.42f);
  face.set_left_v2_y(0.72f);
  face.set_right_v1_x(0.67f);
  face.set_right_v1_y(0.6f);
  face.set_right_v2_x(0.58f);
  face.set_right_v2_y(0.72f);
  return face;
}

// Every effect on (the lip effect's mesh pass aside).
std::shared_ptr<VKEffect> AllOn() {
  // Decoded, then converted: RenderEffect reads the converted fields, so both steps are needed
  // before the record is handed to a renderer.
  std::string blob = {0x0E, 60, 80, 60, 10, 30, 20, 20, 10, 20, 30, 40, 50, 0, 80};
  auto effect = std::make_shared<VKEffect>();
  DecodeVKEffect(blob, effect.get());
  ConvertVKEffect(effect.get());
  return effect;
}

// A default VKEffect, converted without decoding anything, so every setting keeps its default;
// BM_BeautyPass with it is compared with BM_CopyPass.
std::shared_ptr<VKEffect> AllOff() {
  auto effect = std::make_shared<VKEffect>();
  ConvertVKEffect(effect.get());
  return effect;
}

void SetStraightforwardBeautyUniforms(GLuint program, const VKEffect& e, const FaceGeometry& face,
                                      int width, int height) {
  // Locations are looked up by name on every call, inside the timed loop, so the lookups count as
  // part of the one-shader pass's cost; a name the compiler dropped gives -1, which glUniform
  // ignores.
  auto loc = [program](const char* name) { return glGetUniformLocation(program, name); };
  glUniform2f(loc("resolution"), width, height);
  glUniform1f(loc("smoothLevel"), e.skinSmoothLevel);
  // A positive level is shifted by 1.1 and sent as (log b, b), so the shader's log(c (b - 1) + 1)
  // / log(b) keeps 0 at 0 and 1 at 1: with b 2.1, a channel of 0.5 becomes ln 1.55 / ln 2.1 ≈
  // 0.59. A level of 0 sends b 0, which the shader tests to skip whitening.
  const float b = e.skinSmoothBright > 0 ? e.skinSmoothBright + 1.1f : e.skinSmoothBright;
  glUniform2f(loc("skinWhitenLevel"), std::log(b), b);
  // The switches go in as ints because the shader compares them with 1.
  glUniform1i(loc("effectSkinEnable"), e.skinSmoothEnable);
  glUniform1i(loc("effectColorFilterEnable"), e.colorFilterEnable);
  glUniform2f(loc("faceLeftTop"), face.top_left_x(), face.top_left_y());
  glUniform2f(loc("faceRightBottom"), face.bottom_right_x(), face.bottom_right_y());
  glUniform1f(loc("colorExposure"), e.colorExposure);
  glUniform1f(loc("colorHighlights"), e.colorHighlights);
  glUniform1f(loc("colorShadows"), e.colorShadows);
  glUniform1f(loc("colorContrast"), e.colorContrast);
  glUniform1f(loc("colorBrightness"), e.colorBrightness);
  glUniform1f(loc("colorSaturation"), e.colorSaturation);
  glUniform1f(loc("colorVibrance"), e.colorVibrance);
  // The shader declares colorSharpeness; the name here must match it exactly, or the location is
  // -1 and the uniform keeps GL's initial 0, leaving sharpening off.
  glUniform1f(loc("colorSharpeness"), e.colorSharpness);
  glUniform1f(loc("colorVignette"), e.colorVignette);
}

// Sends positions in thousands of pixels: with width 1280, w is 1.28 and a centre at x 0.5 becomes
// 0.64. The shader builds pos in the same units through frWidth and frHeight, so distances keep
// the frame's pixel proportions on both axes.
void SetStraightforwardVlineUniforms(GLuint program, const VKEffect& e, const FaceGeometry& f,
                                     int width, int height) {
  auto loc = [program](const char* name) { return glGetUniformLocation(program, name); };
  const float w = width / 1000.f, h = height / 1000.f;
  glUniform3f(loc("centerPoint"), f.center_x() * w, f.center_y() * h, 0);
  glUniform3f(loc("leftV1"), f.left_v1_x() * w, f.left_v1_y() * h, 0);
  glUniform3f(loc("leftV2"), f.left_v2_x() * w, f.left_v2_y() * h, 0);
  glUniform3f(loc("rightV1"), f.right_v1_x() * w, f.right_v1_y() * h, 0);
  glUniform3f(loc("rightV2"), f.right_v2_x() * w, f.right_v2_y() * h, 0);
  // In the shader's Displace, a pixel within reach of a jaw point (reach being that point's
  // distance to the centre) samples further out by (point - centre) / vLineRadius, scaled by a
  // cosine from 1 at the point to 0 at reach.
  glUniform1f(loc("vLineRadius"), e.vlineLevel);
  glUniform1f(loc("frWidth"), w);
  glUniform1f(loc("frHeight"), h);
}

// GL state shared by the benchmarks of one frame size.
struct Fixture {
  // All GL objects are made inside one Run, because textures, programs and renderers need the
  // context current; any failure aborts through Check. frame keeps the CPU copy of the pattern
  // that BM_FramePath uploads each iteration.
  Fixture(int width, int height) : width(width), height(height) {
    Check(SharedGlContext().Run([&]() -> absl::Status {
      frame = SyntheticPattern(width, height);
      src = UploadTexture(frame);
      mid = EmptyTexture(width, height);
      dst = EmptyTexture(width, height);
      // No effect mesh, so the faces' own meshes would be drawn, and a 4x4 pattern as the effect
      // texture.
      auto beauty_or = CreateEffectRenderer(BenchmarkEnvironment(), std::nullopt,
                                            ToImageFrame(SyntheticPattern(4, 4)));
      auto vline_or = CreateVlineEffectRenderer(BenchmarkEnvironment());
      Check(beauty_or.status());
      Check(vline_or.status());
      beauty = *std::move(beauty_or);
      vline = *std::move(vline_or);
      // The render target and quad mesh serve only DrawQuad, the path of the copy and one-shader
      // programs.
      auto target_or = RenderTarget::Create();
      Check(target_or.status());
      target.emplace(*std::move(target_or));
      auto quad_or = CreateRenderableMesh(CreateQuadMesh());
      Check(quad_or.status());
      quad = *std::move(quad_or);
      copy = LinkQuadProgram(kCopyFragmentShader);
      beauty_single = LinkQuadProgram(kStraightforwardBeautyShader);
      vline_single = LinkQuadProgram(kStraightforwardVlineShader);
      return absl::OkStatus();
    }));
  }
  // GL objects are released with the context current, as the renderers' destructors require; a Run
  // error is ignored because a destructor has nowhere to report it.
  ~Fixture() {
    SharedGlContext()
        .Run([&] {
          beauty.reset();
          vline.reset();
          target.reset();
          src.reset();
          mid.reset();
          dst.reset();
          copy.reset();
          beauty_single.reset();
          vline_single.reset();
          return absl::OkStatus();
        })
        .IgnoreError();
  }

  // One full-frame quad from `from` into `to` with `program`, uniforms set by `set_uniforms`.
  template <typename SetUniforms>
  void DrawQuad(GLuint program, GLuint from, GLuint to, SetUniforms set_uniforms) {
    // Texture views of the raw names at the fixture's size, for SetColorbuffer and Render.
    const Texture from_texture = *Texture::WrapExternal(from, GL_TEXTURE_2D, width, height);
    const Texture to_texture = *Texture::WrapExternal(to, GL_TEXTURE_2D, width, height);
    Check(target->SetColorbuffer(to_texture));
    // The program is made current before set_uniforms runs, because glUniform writes to the
    // program in use.
    glUseProgram(program);
    set_uniforms();
    Render(program, glGetUniformLocation(program, "texture"), nullptr, *target, from_texture, quad,
           RenderMode::kOverwrite);
  }

  int width;
  int height;
  RgbaImage frame;
  // src holds the uploaded pattern, mid carries the beauty pass's output to the V-line pass in
  // BM_FramePath, and dst receives every pass.
  UniqueTexture src, mid, dst;
  std::unique_ptr<EffectRenderer> beauty, vline;
  std::optional<RenderTarget> target;
  RenderableMesh quad;
  // Linked once here, so the timed loops never compile a shader.
  UniqueProgram copy, beauty_single, vline_single;
};

// Both fixtures are created on the first call, whatever the height, and then live for the whole
// process; 720 selects 1280x720 and any other argument 1920x1080.
Fixture& FixtureFor(int height) {
  static Fixture* const hd = new Fixture(1280, 720);
  static Fixture* const full_hd = new Fixture(1920, 1080);
  return height == 720 ? *hd : *full_hd;
}

// Runs `body` on the GL thread once per iteration, waiting for the GPU each time.
template <typename Body>
void RunFrames(benchmark::State& state, Body body) {
  // Each iteration is one Run on the GL thread, and glFinish inside it makes the timed span cover
  // the GPU's work, not only its submission.
  for (auto _ : state) {
    Check(SharedGlContext().Run([&]() -> absl::Status {
      body();
      glFinish();
      return absl::OkStatus();
    }));
  }
}

const std::vector<FaceGeometry>& Faces() {
  // Built on first use and kept, so every benchmark passes the same single face.
  static const auto* const faces = new std::vector<FaceGeometry>{BenchmarkFace()};
  return *faces;
}

// The effect is set once outside the loop; the renderers only read effect_params_, so every
// iteration draws the same settings.
void BM_BeautyPass(benchmark::State& state, std::shared_ptr<VKEffect> effect) {
  Fixture& f = FixtureFor(state.range(0));
  f.beauty->effect_params_ = effect;
  RunFrames(state, [&] {
    Check(f.beauty->RenderEffect(Faces(), f.width, f.height, GL_TEXTURE_2D, f.src.get(),
                                 GL_TEXTURE_2D, f.dst.get()));
  });
}

void BM_BeautyPassSingleShader(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  // The same AllOn settings and face as BM_BeautyPass with AllOn, so the two times compare the
  // renderer's pass with the one-shader version; here the uniforms are set every frame.
  const std::shared_ptr<VKEffect> effect = AllOn();
  RunFrames(state, [&] {
    f.DrawQuad(f.beauty_single.get(), f.src.get(), f.dst.get(), [&] {
      SetStraightforwardBeautyUniforms(f.beauty_single.get(), *effect, Faces()[0], f.width,
                                       f.height);
    });
  });
}

void BM_VlinePass(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  // A fresh AllOn record replaces whatever an earlier benchmark left on this fixture's renderer.
  f.vline->effect_params_ = AllOn();
  RunFrames(state, [&] {
    Check(f.vline->RenderEffect(Faces(), f.width, f.height, GL_TEXTURE_2D, f.src.get(),
                                GL_TEXTURE_2D, f.dst.get()));
  });
}

void BM_VlinePassSingleShader(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  const std::shared_ptr<VKEffect> effect = AllOn();
  RunFrames(state, [&] {
    f.DrawQuad(f.vline_single.get(), f.src.get(), f.dst.get(), [&] {
      SetStraightforwardVlineUniforms(f.vline_single.get(), *effect, Faces()[0], f.width, f.height);
    });
  });
}

// One texture read and one write per pixel with no uniforms.
void BM_CopyPass(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  RunFrames(state, [&] { f.DrawQuad(f.copy.get(), f.src.get(), f.dst.get(), [] {}); });
}

// Upload of an RGBA frame, the passes (or a copy), readback.
void BM_FramePath(benchmark::State& state, bool passes) {
  Fixture& f = FixtureFor(state.range(0));
  // Both renderers get the same record, as the header describes for the node.
  f.beauty->effect_params_ = AllOn();
  f.vline->effect_params_ = f.beauty->effect_params_;
  std::vector<uint8_t> readback(f.frame.pixels.size());
  RunFrames(state, [&] {
    // The upload is inside the timed frame; the texture is unbound afterwards, so later passes do
    // not depend on this binding.
    glBindTexture(GL_TEXTURE_2D, f.src.get());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, f.width, f.height, GL_RGBA, GL_UNSIGNED_BYTE,
                    f.frame.pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // src to mid to dst: the V-line pass reads the beauty pass's output from a third texture,
    // because RenderEffect needs a source and a destination that differ.
    if (passes) {
      Check(f.beauty->RenderEffect(Faces(), f.width, f.height, GL_TEXTURE_2D, f.src.get(),
                                   GL_TEXTURE_2D, f.mid.get()));
      Check(f.vline->RenderEffect(Faces(), f.width, f.height, GL_TEXTURE_2D, f.mid.get(),
                                  GL_TEXTURE_2D, f.dst.get()));
    } else {
      // CopyOnly keeps the upload and readback but swaps both passes for one copy, so Passes minus
      // CopyOnly approximates what the two passes add over a copy.
      f.DrawQuad(f.copy.get(), f.src.get(), f.dst.get(), [] {});
    }
    // Reading the destination back brings the frame's result to the CPU; only the status is
    // checked.
    Check(testing::ReadTexture(f.dst.get(), f.width, f.height).status());
  });
}

// Both frame sizes, in ms. The GL work runs on the rasteriser's own threads: "Time" is the wall
// time per frame and "CPU" the whole process's CPU time, which holds better on a loaded machine.
void FrameSizes(benchmark::internal::Benchmark* benchmark) {
  // 720 and 1080 reach FixtureFor as state.range(0).
  benchmark->Arg(720)
      ->Arg(1080)
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
}

// Benchmarks run in registration order: each renderer pass beside its one-shader version, then
// everything off beside the copy, then the two frame paths.
BENCHMARK_CAPTURE(BM_BeautyPass, AllOn, AllOn())->Apply(FrameSizes);
BENCHMARK(BM_BeautyPassSingleShader)->Apply(FrameSizes);
BENCHMARK(BM_VlinePass)->Apply(FrameSizes);
BENCHMARK(BM_VlinePassSingleShader)->Apply(FrameSizes);
BENCHMARK_CAPTURE(BM_BeautyPass, AllOff, AllOff())->Apply(FrameSizes);
BENCHMARK(BM_CopyPass)->Apply(FrameSizes);
BENCHMARK_CAPTURE(BM_FramePath, Passes, true)->Apply(FrameSizes);
BENCHMARK_CAPTURE(BM_FramePath, CopyOnly, false)->Apply(FrameSizes);

}  // namespace
}  // namespace mediapipe::face_geometry
