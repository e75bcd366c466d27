/*
 * Checks the cache of beauty programs: a general program, whose colour steps are switched by
 * uniforms, draws a feature set until a variant built for exactly that set has been linked, after
 * which ForDraw returns the variant. Every test runs its GL work on one shared context through
 * RunGl, and the calls follow a frame loop. AdoptLinked starts a frame and takes in finished
 * links. ForDraw returns the program to draw with, and a request for a set with no variant leads
 * to a link. WaitForLinking blocks until queued links are done.
 */
#include "mediapipe/modules/face_geometry/libs/beauty_programs.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/modules/face_geometry/effect_params.h"
#include "mediapipe/modules/face_geometry/libs/beauty_shader.h"
#include "mediapipe/modules/face_geometry/libs/render_objects.h"
#include "mediapipe/modules/face_geometry/libs/testing/effect_reference.h"
#include "mediapipe/modules/face_geometry/libs/testing/render_test_util.h"
#include "mediapipe/modules/face_geometry/libs/testing/renderer_test_helpers.h"

namespace mediapipe::face_geometry {
namespace {

using ::mediapipe::face_geometry::testing::EffectFromBlob;
using ::mediapipe::face_geometry::testing::EmptyTexture;
using ::mediapipe::face_geometry::testing::FaceBox;
using ::mediapipe::face_geometry::testing::MaxChannelDifference;
using ::mediapipe::face_geometry::testing::ReadTexture;
using ::mediapipe::face_geometry::testing::ReferenceSourcePass;
using ::mediapipe::face_geometry::testing::RendererEvents;
using ::mediapipe::face_geometry::testing::RgbaImage;
using ::mediapipe::face_geometry::testing::SharedGlContext;
using ::mediapipe::face_geometry::testing::SyntheticPattern;
using ::mediapipe::face_geometry::testing::UploadTexture;
using ::testing::ElementsAre;
using ::testing::Pair;

// Runs gl_func on the one shared GL context and returns gl_func's status, so every GL call in a
// test happens on that context.
absl::Status RunGl(absl::FunctionRef<absl::Status()> gl_func) {
  return SharedGlContext().Run(gl_func);
}

// The face box of Draw, in normalised image coordinates.
constexpr FaceBox kBox = {0.2, 0.25, 0.8, 0.75};

// `frame` drawn over the whole target by `program` set up for variant `features` of `effect`,
// smoothing inside kBox. GL thread only.
absl::StatusOr<RgbaImage> Draw(const BeautyProgram& program, uint32_t features,
                               const VKEffect& effect, const RgbaImage& frame) {
  UniqueTexture src = UploadTexture(frame);
  UniqueTexture dst = EmptyTexture(frame.width, frame.height);
  ASSIGN_OR_RETURN(Texture source,
                   Texture::WrapExternal(src.get(), GL_TEXTURE_2D, frame.width, frame.height));
  ASSIGN_OR_RETURN(Texture destination,
                   Texture::WrapExternal(dst.get(), GL_TEXTURE_2D, frame.width, frame.height));
  ASSIGN_OR_RETURN(RenderTarget target, RenderTarget::Create());
  MP_RETURN_IF_ERROR(target.SetColorbuffer(destination));
  ASSIGN_OR_RETURN(RenderableMesh quad, CreateRenderableMesh(CreateQuadMesh()));
  const GLuint name = program.program.get();
  glUseProgram(name);
  // Only a general program declares the switch uniforms; a variant compiles them in as constants,
  // so for a variant this call is skipped.
  if (program.general) SetBeautySwitches(name, features);
  SetBeautyUniforms(name, features, effect, frame.width, frame.height);
  glUniform2f(glGetUniformLocation(name, "faceLeftTop"), kBox.left, kBox.top);
  glUniform2f(glGetUniformLocation(name, "faceRightBottom"), kBox.right, kBox.bottom);
  // With identity projection and model matrices, the vertex shader passes the quad's positions
  // through unchanged.
  constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const MatrixUniforms matrices = {program.projection_mat_location, kIdentity,
                                   program.model_mat_location, kIdentity};
  Render(name, program.texture_location, &matrices, target, source, quad, RenderMode::kOverwrite);
  // Reads back dst, the colour buffer the draw wrote, as an image of the frame's size.
  return ReadTexture(dst.get(), frame.width, frame.height);
}

// name labels failures, effect is built by EffectFromBlob, and pass decides which bits
// BeautyFeatures derives from the effect.
struct VariantCase {
  const char* name;
  VKEffect effect;
  BeautyPass pass;
};

// Each colour step alone at a negative and a positive level, the skin filter, whitening, the
// effect mesh pass with and without the colour filter, and everything at once.
std::vector<VariantCase> VariantCases() {
  // The two kEffectMesh cases give features with kEffectMeshPass set, so BeautyFeatures leaves out
  // smoothing and whitening for them; the others are source-pass cases, which the test also
  // compares with ReferenceSourcePass.
  return {
      {"nothing", EffectFromBlob(0, {}), BeautyPass::kSource},
      {"exposure", EffectFromBlob(0x08, {{4, -60}}), BeautyPass::kSource},
      {"contrast", EffectFromBlob(0x08, {{7, 70}}), BeautyPass::kSource},
      {"brightness", EffectFromBlob(0x08, {{8, -60}}), BeautyPass::kSource},
      {"saturation", EffectFromBlob(0x08, {{9, 70}}), BeautyPass::kSource},
      {"vibrance", EffectFromBlob(0x08, {{10, -100}}), BeautyPass::kSource},
      {"sharpness", EffectFromBlob(0x08, {{11, 70}}), BeautyPass::kSource},
      {"vignette", EffectFromBlob(0x08, {{12, 70}}), BeautyPass::kSource},
      {"vignetteMinus", EffectFromBlob(0x08, {{12, -60}}), BeautyPass::kSource},
      {"highlightsShadows", EffectFromBlob(0x08, {{5, 70}, {6, -60}, {7, 10}}),
       BeautyPass::kSource},
      {"smooth", EffectFromBlob(0x02, {{2, 100}}), BeautyPass::kSource},
      {"smoothWhiten", EffectFromBlob(0x02, {{2, 40}, {3, 100}}), BeautyPass::kSource},
      {"lip", EffectFromBlob(0x01, {{14, 50}}), BeautyPass::kEffectMesh},
      {"lipFiltered", EffectFromBlob(0x09, {{11, 50}, {12, -80}, {14, 100}}),
       BeautyPass::kEffectMesh},
      {"allOn",
       EffectFromBlob(0x0F, {{2, 80},
                             {3, 60},
                             {4, 10},
                             {5, 30},
                             {6, 20},
                             {7, 20},
                             {8, 10},
                             {9, 20},
                             {10, 30},
                             {11, 40},
                             {12, 50},
                             {14, 80}}),
       BeautyPass::kSource},
  };
}

// The general program draws what the variant draws: the same formulas, compiled with the steps
// switched by uniforms. Software rasterisers compile the two differently, so a value may differ
// by one level (about 1% of them do on llvmpipe); both keep to the reference.
TEST(BeautyProgramsTest, UnlinkedVariantDrawsWithTheGeneralProgramWithTheSameOutput) {
  // The frame size reaches the shaders through texelSize and sharpStep, e.g. a texel of (1/96,
  // 1/64).
  const RgbaImage frame = SyntheticPattern(96, 64);
  ASSERT_TRUE(
      RunGl([&]() -> absl::Status {
        // No startup features are passed, so the only variants linked are the ones ForDraw asks
        // for.
        ASSIGN_OR_RETURN(std::unique_ptr<BeautyPrograms> programs,
                         BeautyPrograms::Create({}, BeautyPrograms::Options()));
        for (const VariantCase& c : VariantCases()) {
          const uint32_t features = BeautyFeatures(c.effect, c.pass);
          // Each case's feature set is asked for here for the first time, so a general program is
          // expected.
          const BeautyProgram& general = programs->ForDraw(features);
          EXPECT_TRUE(general.general) << c.name;
          ASSIGN_OR_RETURN(const RgbaImage by_general, Draw(general, features, c.effect, frame));
          // Waiting and then adopting turns the link the ForDraw above started into a variant;
          // AdoptLinked also opens a new frame, so the next ForDraw may be that frame's one first
          // draw of a variant.
          programs->WaitForLinking();
          programs->AdoptLinked();
          const BeautyProgram& variant = programs->ForDraw(features);
          EXPECT_FALSE(variant.general) << c.name;
          ASSIGN_OR_RETURN(const RgbaImage by_variant, Draw(variant, features, c.effect, frame));
          EXPECT_LE(MaxChannelDifference(by_general, by_variant), 1) << c.name;
          // The CPU reference covers only the source pass, hence a tolerance of 2 there against 1
          // between the two GPU programs.
          if (c.pass == BeautyPass::kSource) {
            EXPECT_LE(MaxChannelDifference(by_general, ReferenceSourcePass(frame, c.effect, kBox)),
                      2)
                << c.name;
          }
        }
        return absl::OkStatus();
      }).ok());
}

TEST(BeautyProgramsTest, VariantThatCannotBeBuiltFallsBackAndIsReportedOnce) {
  // kColorFilter | kContrast is 0x08 | 0x20 = 0x28, the number in the expected event.
  constexpr uint32_t kBroken = kColorFilter | kContrast;
  BeautyPrograms::Options options;
  // Returns text that cannot compile for kBroken and the normal variant shader for every other
  // set.
  options.variant_shader = [](uint32_t features) {
    return features == kBroken ? std::string("not a shader") : BeautyFragmentShader(features);
  };
  // ElementsAre demands exactly one event, code 421, although kBroken is asked for in each of
  // three frames.
  EXPECT_THAT(RendererEvents([&] {
                ASSERT_TRUE(RunGl([&]() -> absl::Status {
                              ASSIGN_OR_RETURN(std::unique_ptr<BeautyPrograms> programs,
                                               BeautyPrograms::Create({}, options));
                              // In frame 0 nothing is linked, so both requests get a general
                              // program; from frame 1 on, the exposure variant is drawn while
                              // kBroken keeps the general program.
                              for (int frame = 0; frame < 3; ++frame) {
                                programs->AdoptLinked();
                                EXPECT_TRUE(programs->ForDraw(kBroken).general);
                                EXPECT_EQ(programs->ForDraw(kColorFilter | kExposure).general,
                                          frame == 0);
                                programs->WaitForLinking();
                              }
                              // Only the exposure variant is kept; the failed link adds nothing to
                              // the count.
                              EXPECT_EQ(programs->variant_count(), 1u);
                              return absl::OkStatus();
                            }).ok());
              }),
              ElementsAre(Pair(421,
                               "Shader variant 0x28 could not be built; the general "
                               "program draws it")));
}

TEST(BeautyProgramsTest, KeepsAtMostTheBoundTheLeastRecentlyDrawnGoingFirst) {
  BeautyPrograms::Options options;
  // A bound of 3 with five colour steps forces two evictions.
  options.max_variants = 3;
  const uint32_t steps[] = {kBrightness, kContrast, kSaturation, kVibrance, kExposure};
  ASSERT_TRUE(RunGl([&]() -> absl::Status {
                ASSIGN_OR_RETURN(std::unique_ptr<BeautyPrograms> programs,
                                 BeautyPrograms::Create({}, options));
                // Trace: brightness, contrast and saturation fill the three places; vibrance
                // evicts contrast, the least recently drawn once brightness has been drawn again,
                // and exposure evicts saturation, leaving brightness, vibrance and exposure.
                for (uint32_t step : steps) {
                  programs->ForDraw(kColorFilter | step);
                  programs->WaitForLinking();
                  programs->AdoptLinked();
                  EXPECT_LE(programs->variant_count(), 3u);
                  // The first variant is drawn every time: it stays.
                  programs->ForDraw(kColorFilter | kBrightness);
                }
                EXPECT_EQ(programs->variant_count(), 3u);
                // Kept: drawn, each in a frame of its own (one first draw per frame).
                for (uint32_t step : {kBrightness, kExposure, kVibrance}) {
                  // Each check opens a new frame, because vibrance and exposure have never been
                  // drawn as variants and only one variant may be drawn for its first time per
                  // frame.
                  programs->AdoptLinked();
                  EXPECT_FALSE(programs->ForDraw(kColorFilter | step).general) << step;
                }
                // Contrast was evicted, so the general program draws it again.
                EXPECT_TRUE(programs->ForDraw(kColorFilter | kContrast).general);
                return absl::OkStatus();
              }).ok());
}

// One variant is drawn for the first time per frame: a driver may compile it then.
TEST(BeautyProgramsTest, OneVariantIsDrawnForTheFirstTimePerFrame) {
  constexpr uint32_t kFirst = kColorFilter | kContrast;
  constexpr uint32_t kSecond = kColorFilter | kExposure;
  ASSERT_TRUE(RunGl([&]() -> absl::Status {
                ASSIGN_OR_RETURN(std::unique_ptr<BeautyPrograms> programs,
                                 BeautyPrograms::Create({}, BeautyPrograms::Options()));
                // Both requests start links in one frame; the single AdoptLinked below takes both
                // in.
                programs->ForDraw(kFirst);
                programs->ForDraw(kSecond);
                programs->WaitForLinking();
                programs->AdoptLinked();
                EXPECT_FALSE(programs->ForDraw(kFirst).general);
                EXPECT_TRUE(programs->ForDraw(kSecond).general);  // the frame had its one
                // A variant already drawn in this frame may be drawn again.
                EXPECT_FALSE(programs->ForDraw(kFirst).general);
                programs->AdoptLinked();  // the next frame
                // In the new frame kSecond gets its first draw as a variant.
                EXPECT_FALSE(programs->ForDraw(kSecond).general);
                EXPECT_FALSE(programs->ForDraw(kFirst).general);
                return absl::OkStatus();
              }).ok());
}

// Without variants the general programs draw everything and nothing is linked.
TEST(BeautyProgramsTest, WithoutVariantsTheGeneralProgramsDrawEverything) {
  BeautyPrograms::Options options;
  options.use_variants = false;
  ASSERT_TRUE(RunGl([&]() -> absl::Status {
                ASSIGN_OR_RETURN(std::unique_ptr<BeautyPrograms> programs,
                                 BeautyPrograms::Create({0, kEffectMeshPass}, options));
                for (int frame = 0; frame < 2; ++frame) {
                  programs->AdoptLinked();
                  EXPECT_TRUE(programs->ForDraw(0).general);
                  EXPECT_TRUE(programs->ForDraw(kColorFilter | kContrast).general);
                  programs->WaitForLinking();
                }
                EXPECT_EQ(programs->variant_count(), 0u);
                return absl::OkStatus();
              }).ok());
}

// The startup variants are linked unasked, from the second frame on: the first is not held up.
TEST(BeautyProgramsTest, StartupVariantsAreLinkedUnaskedAfterTheFirstFrame) {
  ASSERT_TRUE(RunGl([&]() -> absl::Status {
                ASSIGN_OR_RETURN(
                    std::unique_ptr<BeautyPrograms> programs,
                    BeautyPrograms::Create({0, kEffectMeshPass}, BeautyPrograms::Options()));
                // Nothing is queued yet, since the startup variants wait for the second frame, so
                // this wait finds no work.
                programs->WaitForLinking();
                programs->AdoptLinked();  // the first frame: nothing was queued before it
                EXPECT_EQ(programs->variant_count(), 0u);
                // The wait and third AdoptLinked bring in both startup variants, for 0 and
                // kEffectMeshPass.
                programs->AdoptLinked();  // the second: the startup variants are queued
                programs->WaitForLinking();
                programs->AdoptLinked();
                EXPECT_EQ(programs->variant_count(), 2u);
                EXPECT_FALSE(programs->ForDraw(0).general);
                // A new frame before the second variant's first draw, as only one such draw is
                // allowed per frame.
                programs->AdoptLinked();
                EXPECT_FALSE(programs->ForDraw(kEffectMeshPass).general);
                return absl::OkStatus();
              }).ok());
}

}  // namespace
}  // namespace mediapipe::face_geometry
