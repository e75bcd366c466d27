/*
 * Checks both renderers against CPU references from the testing helpers on a shared GL context.
 * EffectRendererTest makes a beauty and a V-line renderer in SetUp and destroys them in TearDown,
 * both inside that context. Its Render helper uploads a frame, sets effect_params_, calls
 * RenderEffect and reads the destination back. Most comparisons allow two levels per channel
 * against the reference, while copies must match exactly. The error-path tests collect the QoS
 * events a failing call reports through RendererEvents and check that the failed call left the
 * destination as it was.
 */
#include "mediapipe/modules/face_geometry/libs/effect_renderer.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/modules/face_geometry/libs/testing/effect_reference.h"
#include "mediapipe/modules/face_geometry/libs/testing/render_test_util.h"
#include "mediapipe/modules/face_geometry/libs/testing/renderer_test_helpers.h"

namespace mediapipe::face_geometry {
namespace {

using ::mediapipe::face_geometry::testing::Color;
using ::mediapipe::face_geometry::testing::EffectFromBlob;
using ::mediapipe::face_geometry::testing::EmptyTexture;
using ::mediapipe::face_geometry::testing::FaceBox;
using ::mediapipe::face_geometry::testing::MaxChannelDifference;
using ::mediapipe::face_geometry::testing::ReadPng;
using ::mediapipe::face_geometry::testing::ReadTexture;
using ::mediapipe::face_geometry::testing::ReferenceColorFilter;
using ::mediapipe::face_geometry::testing::ReferenceSourcePass;
using ::mediapipe::face_geometry::testing::ReferenceVlinePass;
using ::mediapipe::face_geometry::testing::RendererEvents;
using ::mediapipe::face_geometry::testing::RgbaImage;
using ::mediapipe::face_geometry::testing::Sampler;
using ::mediapipe::face_geometry::testing::SharedGlContext;
using ::mediapipe::face_geometry::testing::SyntheticPattern;
using ::mediapipe::face_geometry::testing::ToBytes;
using ::mediapipe::face_geometry::testing::ToImageFrame;
using ::mediapipe::face_geometry::testing::UploadTexture;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// ReferenceWithEffectMesh assumes the same 63 degree field of view, so the two must change
// together.
Environment TestEnvironment() {
  Environment environment;
  environment.set_origin_point_location(OriginPointLocation::TOP_LEFT_CORNER);
  environment.mutable_perspective_camera()->set_vertical_fov_degrees(63);
  environment.mutable_perspective_camera()->set_near(1);
  environment.mutable_perspective_camera()->set_far(10000);
  return environment;
}

// A 4x4 pose of the given column-major values, or its transpose stored ROW_MAJOR.
MatrixData Pose(const std::array<float, 16>& column_major, bool row_major = false) {
  MatrixData matrix;
  matrix.set_rows(4);
  matrix.set_cols(4);
  for (int i = 0; i < 16; ++i) {
    // Row-major storage holds element (row r, column c) at r * 4 + c, and column-major at c * 4 +
    // r. For i = r * 4 + c, the index (i % 4) * 4 + i / 4 is exactly c * 4 + r; for example the x
    // translation, at column-major index 12, lands at stored index 3.
    matrix.add_packed_data(row_major ? column_major[(i % 4) * 4 + i / 4] : column_major[i]);
  }
  // The layout is set only for the transposed data; the column-major case leaves the field unset.
  if (row_major) matrix.set_layout(MatrixData::ROW_MAJOR);
  return matrix;
}

// A flat square mesh of 20 cm, u and v running with x and y, translated 60 cm in front of
// the camera by its pose.
constexpr float kQuadHalfSize = 10;
// The pose below moves the quad kQuadDistance (40) units along -z, and ReferenceWithEffectMesh
// inverts the projection with these same two constants, so changing either changes the expected
// image too.
constexpr float kQuadDistance = 40;
FaceGeometry FlatFace(const FaceBox& box) {
  FaceGeometry face;
  Mesh3d* mesh = face.mutable_mesh();
  mesh->set_vertex_type(Mesh3d::VERTEX_PT);
  mesh->set_primitive_type(Mesh3d::TRIANGLE);
  // Four VERTEX_PT vertices of five floats (x, y, z, u, v): corners (-1, -1) to (1, 1), with u =
  // (x + 1) / 2 and v = (y + 1) / 2.
  for (float value : {-1.f, -1.f, 0.f, 0.f, 0.f, 1.f, -1.f, 0.f, 1.f, 0.f,  //
                      -1.f, 1.f,  0.f, 0.f, 1.f, 1.f, 1.f,  0.f, 1.f, 1.f}) {
    mesh->add_vertex_buffer(value);
  }
  // Scales only offsets 0 and 1 of each five-float vertex, so x and y span -10 to 10 while z and
  // the texture coordinates stay as they are.
  for (int i = 0; i < 20; i += 5) {
    mesh->set_vertex_buffer(i, mesh->vertex_buffer(i) * kQuadHalfSize);
    mesh->set_vertex_buffer(i + 1, mesh->vertex_buffer(i + 1) * kQuadHalfSize);
  }
  // Two triangles, 0-1-2 and 1-3-2, sharing the diagonal from vertex 1 to vertex 2.
  for (uint32_t index : {0, 1, 2, 1, 3, 2}) mesh->add_index_buffer(index);
  *face.mutable_pose_transform_matrix() =
      Pose({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -kQuadDistance, 1});
  // The face box used by the smoothing is set on its own and does not follow where the mesh
  // projects.
  face.set_top_left_x(box.left);
  face.set_top_left_y(box.top);
  face.set_bottom_right_x(box.right);
  face.set_bottom_right_y(box.bottom);
  return face;
}

class EffectRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failure to create either renderer stops the test here, before anything uses a null
    // renderer.
    ASSERT_TRUE(RunGl([&]() -> absl::Status {
                  ASSIGN_OR_RETURN(beauty_, CreateEffectRenderer(TestEnvironment(), std::nullopt,
                                                                 ToImageFrame(EffectTexture())));
                  ASSIGN_OR_RETURN(vline_, CreateVlineEffectRenderer(TestEnvironment()));
                  return absl::OkStatus();
                }).ok());
  }
  void TearDown() override {
    // The renderers are destroyed inside the GL context, as their destructors need; a Run error is
    // ignored because TearDown has nothing to return.
    RunGl([&] {
      beauty_.reset();
      vline_.reset();
      return absl::OkStatus();
    }).IgnoreError();
  }

  static absl::Status RunGl(absl::FunctionRef<absl::Status()> gl_func) {
    return SharedGlContext().Run(gl_func);
  }

  // An 8x8 texture with a gradient in colour and alpha.
  static RgbaImage EffectTexture() {
    // Every channel stays inside a byte: red 200 to 249, green 30 to 170, blue 60 to 158, alpha
    // 120 to 225 (x = y = 7 gives 120 + 70 + 35).
    RgbaImage texture{8, 8, std::vector<uint8_t>(8 * 8 * 4)};
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        uint8_t* p = &texture.pixels[(y * 8 + x) * 4];
        p[0] = static_cast<uint8_t>(200 + x * 7);
        p[1] = static_cast<uint8_t>(30 + y * 20);
        p[2] = static_cast<uint8_t>(60 + x * y * 2);
        p[3] = static_cast<uint8_t>(120 + x * 10 + y * 5);
      }
    }
    return texture;
  }

  // Draws `source` through `renderer` and reads the destination back; `initial` is the
  // destination's content before the call.
  static absl::StatusOr<RgbaImage> Render(EffectRenderer& renderer, const RgbaImage& source,
                                          const VKEffect& effect,
                                          const std::vector<FaceGeometry>& faces,
                                          const RgbaImage* initial = nullptr,
                                          bool zero_source = false) {
    absl::StatusOr<RgbaImage> result;
    // The destination is read back even when RenderEffect fails, but only a successful call
    // returns the image; a failure returns render_status through Run.
    absl::Status status = RunGl([&]() -> absl::Status {
      UniqueTexture src = UploadTexture(source);
      // With `initial`, the destination starts from known content, so a test can check that a
      // failing call left it untouched.
      UniqueTexture dst =
          initial != nullptr ? UploadTexture(*initial) : EmptyTexture(source.width, source.height);
      // Each call gets its own copy of `effect`, so tests can pass the same VKEffect value to
      // several calls.
      renderer.effect_params_ = std::make_shared<VKEffect>(effect);
      const absl::Status render_status =
          renderer.RenderEffect(faces, source.width, source.height, GL_TEXTURE_2D,
                                zero_source ? 0 : src.get(), GL_TEXTURE_2D, dst.get());
      result = ReadTexture(dst.get(), source.width, source.height);
      return render_status;
    });
    if (!status.ok()) return status;
    return result;
  }

  std::unique_ptr<EffectRenderer> beauty_;
  std::unique_ptr<EffectRenderer> vline_;
};

struct SourceCase {
  std::string name;
  VKEffect effect;
};

// Each colour control alone at a negative and a positive level, the skin filter at several
// levels, whitening, and the levels whose literal formulas break (smoothing -75 makes the
// range sigma 0, whitening -50 a negative curve base).
std::vector<SourceCase> SourceCases() {
  std::vector<SourceCase> cases;
  // Each pair is a control's name and the offset EffectFromBlob sets for it; levels -60 and 70
  // give case names such as exposureMinus60 and exposure70.
  const std::pair<const char*, int> colour_bytes[] = {
      {"exposure", 4},  {"contrast", 7},   {"brightness", 8}, {"saturation", 9},
      {"vibrance", 10}, {"sharpness", 11}, {"vignette", 12}};
  for (const auto& [name, offset] : colour_bytes) {
    for (int level : {-60, 70}) {
      cases.push_back({absl::StrCat(name, level < 0 ? "Minus" : "", std::abs(level)),
                       EffectFromBlob(0x08, {{offset, level}})});
    }
  }
  // Highlights and shadows alone leave the filter off; with it on they still apply.
  for (const auto& [name, offset] : {std::pair{"highlights", 5}, std::pair{"shadows", 6}}) {
    for (int level : {-60, 70}) {
      VKEffect effect = EffectFromBlob(0x08, {{offset, level}});
      effect.colorFilterEnable = true;
      cases.push_back({absl::StrCat(name, level < 0 ? "Minus" : "", std::abs(level)), effect});
    }
  }
  for (int level : {0, 50, 100}) {
    VKEffect effect = EffectFromBlob(0x02, {{2, level}});
    effect.skinSmoothEnable = true;  // level 0 still smooths once the switch is on
    cases.push_back({absl::StrCat("smooth", level), effect});
  }
  cases.push_back({"whiten0", EffectFromBlob(0x02, {{2, 40}, {3, 0}})});
  cases.push_back({"whiten100", EffectFromBlob(0x02, {{2, 40}, {3, 100}})});
  cases.push_back({"smoothMinus75", EffectFromBlob(0x02, {{2, -75}, {3, 30}})});
  cases.push_back({"whitenMinus50", EffectFromBlob(0x02, {{2, 60}, {3, -50}})});
  cases.push_back({"allOn", EffectFromBlob(0x0F, {{2, 80},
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
                                                  {14, 80}})});
  return cases;
}

// The face box's left and top edges pass exactly through pixel centres (x 32, y 24 of a 128 x
// 96 frame), which are not smoothed; the right and bottom edges lie between pixels.
constexpr FaceBox kFaceBox = {32.5 / 128, 24.5 / 96, 100.0 / 128, 80.0 / 96};

class SourcePassTest : public EffectRendererTest,
                       public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourcePassTest, MatchesTheReferenceOnPhotoAndPattern) {
  absl::StatusOr<RgbaImage> photo =
      ReadPng(std::string(NUVELA_SOURCE_DIR) + "/testdata/astronaut/astronaut_face.png");
  ASSERT_TRUE(photo.ok()) << photo.status();
  // Two 128x96 frames, a crop of the photo and a synthetic pattern, so each setting is checked on
  // both.
  const RgbaImage frames[] = {testing::Crop(*photo, 0, 16, 128, 96), SyntheticPattern(128, 96)};
  const VKEffect& effect = GetParam().effect;
  for (const RgbaImage& frame : frames) {
    VKEffect no_lip = effect;
    // With the lip pass off, the face mesh draws nothing over the source pass, so the output is
    // the source pass alone.
    no_lip.lipEnable = false;
    absl::StatusOr<RgbaImage> rendered = Render(*beauty_, frame, no_lip, {FlatFace(kFaceBox)});
    ASSERT_TRUE(rendered.ok()) << rendered.status();
    EXPECT_LE(MaxChannelDifference(*rendered, ReferenceSourcePass(frame, effect, kFaceBox)), 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, SourcePassTest, ::testing::ValuesIn(SourceCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(EffectRendererTest, SmoothsOnlyStrictlyInsideEachFacesBox) {
  const RgbaImage frame = SyntheticPattern(128, 96);
  VKEffect effect = EffectFromBlob(0x02, {{2, 100}});
  const FaceBox elsewhere = {0.0, 0.0, 0.2, 0.2};
  absl::StatusOr<RgbaImage> rendered =
      Render(*beauty_, frame, effect, {FlatFace(elsewhere), FlatFace(kFaceBox)});
  ASSERT_TRUE(rendered.ok()) << rendered.status();
  // Each box smoothed as if its face were alone; the boxes do not meet.
  RgbaImage expected = ReferenceSourcePass(frame, effect, kFaceBox);
  const RgbaImage elsewhere_alone = ReferenceSourcePass(frame, effect, elsewhere);
  // Pixels whose centres lie left of 0.2 and above 0.2 take the other box's reference: columns 0
  // to 25 (25.5 / 128 ≈ 0.199, 26.5 / 128 ≈ 0.207) and rows 0 to 18 (18.5 / 96 ≈ 0.193, 19.5 / 96
  // ≈ 0.203). That box's left and top are 0, which every centre exceeds, so only its right and
  // bottom are tested.
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      if ((x + 0.5) / frame.width < elsewhere.right &&
          (y + 0.5) / frame.height < elsewhere.bottom) {
        std::copy_n(elsewhere_alone.at(x, y), 4, &expected.pixels[(y * frame.width + x) * 4]);
      }
    }
  }
  EXPECT_LE(MaxChannelDifference(*rendered, expected), 2);
  // The pixels whose centres lie on the left and top edges are copies, alpha included.
  for (const auto& [x, y] : {std::pair{32, 40}, std::pair{60, 24}}) {
    EXPECT_EQ(std::vector<uint8_t>(rendered->at(x, y), rendered->at(x, y) + 4),
              std::vector<uint8_t>(frame.at(x, y), frame.at(x, y) + 4));
  }
  // Inside, alpha is 1.
  EXPECT_EQ(rendered->at(33, 25)[3], 255);

  // Without faces, smoothing at level 100 has no box to act in, so the frame must come back
  // exactly.
  absl::StatusOr<RgbaImage> no_face = Render(*beauty_, frame, effect, {});
  ASSERT_TRUE(no_face.ok()) << no_face.status();
  EXPECT_EQ(MaxChannelDifference(*no_face, frame), 0);
}

TEST_F(EffectRendererTest, EverythingOffIsAnExactCopy) {
  const RgbaImage frame = SyntheticPattern(97, 61);
  VKEffect effect;
  // A default VKEffect, converted: the renderer must then return the 97x61 frame bit for bit even
  // though a face is present.
  ConvertVKEffect(&effect);
  absl::StatusOr<RgbaImage> rendered = Render(*beauty_, frame, effect, {FlatFace(kFaceBox)});
  ASSERT_TRUE(rendered.ok()) << rendered.status();
  EXPECT_EQ(MaxChannelDifference(*rendered, frame), 0);
}

// The effect texture over the flat face: bilinear samples of the texture at the face's texture
// coordinates, colour-filtered, blended over the source pass's colour with alpha times the lip
// level; the source pass's alpha stays.
RgbaImage ReferenceWithEffectMesh(const RgbaImage& frame, const VKEffect& effect,
                                  const RgbaImage& effect_texture, int* covered,
                                  RgbaImage* near_edge) {
  RgbaImage out = ReferenceSourcePass(frame, effect, kFaceBox);
  const Sampler texture(effect_texture);
  // The projection's focal factor, 1 / tan(31.5 degrees) ≈ 1.632, from the 63 degree field of view
  // that TestEnvironment sets.
  const double f = 1 / std::tan(63 * M_PI / 180 * 0.5);
  const double aspect = static_cast<double>(frame.width) / frame.height;
  *covered = 0;
  *near_edge = RgbaImage{frame.width, frame.height, std::vector<uint8_t>(frame.pixels.size())};
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      // Back from normalised device coordinates to the face plane (y flipped: top-left origin).
      const double ndc_x = (x + 0.5) / frame.width * 2 - 1;
      const double ndc_y = (y + 0.5) / frame.height * 2 - 1;
      // Inverts the projection of a point at distance 40: ndc_x = f / aspect × X / 40, so X =
      // ndc_x × 40 × aspect / f and u = (X / 10 + 1) / 2. On 128x96 (aspect 4/3), the edges X =
      // ±10 land at ndc_x ±0.306, columns 44.4 to 83.6, about 39 pixels.
      const double u = (ndc_x * kQuadDistance * aspect / f / kQuadHalfSize + 1) / 2;
      // v uses -ndc_y because rows grow downwards while mesh y and v grow upwards; without the
      // aspect, the edges land at ndc_y ±0.408, rows 28.4 to 67.6.
      const double v = (-ndc_y * kQuadDistance / f / kQuadHalfSize + 1) / 2;
      // Pixels within 1.5 pixels of the mesh's edges are left out of the comparison.
      const double margin = 1.5 * 2 / frame.height * kQuadDistance / f / kQuadHalfSize / 2;
      const bool inside = u > margin && v > margin && u < 1 - margin && v < 1 - margin;
      const bool outside = u < -margin || v < -margin || u > 1 + margin || v > 1 + margin;
      if (!inside) {
        // Pixels in the band, neither inside nor outside, get a 1 in near_edge's red channel, and
        // the caller skips them.
        if (!outside) near_edge->pixels[(static_cast<size_t>(y) * frame.width + x) * 4] = 1;
        continue;
      }
      ++*covered;
      Color c = texture.Sample(u, v);
      // The texel's alpha is scaled by the converted lipLevel before the filter and the blend.
      c[3] *= effect.lipLevel;
      if (effect.colorFilterEnable) {
        // The filter acts on the texture's colour before blending, not on the blended result.
        c = ReferenceColorFilter(c, texture, u, v, frame.width, frame.height, effect);
      }
      uint8_t* p = &out.pixels[(static_cast<size_t>(y) * frame.width + x) * 4];
      for (int i = 0; i < 3; ++i) {
        // Alpha blending per colour channel: texture × a + destination × (1 - a), with the
        // destination scaled to 0..1 and ToBytes turning the result back into a byte; p[3] keeps
        // the source pass's alpha.
        p[i] = ToBytes({c[i] * c[3] + p[i] / 255.0 * (1 - c[3]), 0, 0, 0})[0];
      }
    }
  }
  return out;
}

TEST_F(EffectRendererTest, EffectMeshPassBlendsTheTextureOverTheFace) {
  const RgbaImage frame = SyntheticPattern(128, 96);
  for (const VKEffect& effect :
       {EffectFromBlob(0x01, {{14, 50}}), EffectFromBlob(0x0B, {{2, 50}, {7, 40}, {14, 80}}),
        EffectFromBlob(0x09, {{11, 50}, {12, -80}, {14, 100}})}) {
    absl::StatusOr<RgbaImage> rendered = Render(*beauty_, frame, effect, {FlatFace(kFaceBox)});
    ASSERT_TRUE(rendered.ok()) << rendered.status();
    int covered = 0;
    RgbaImage near_edge;
    const RgbaImage expected =
        ReferenceWithEffectMesh(frame, effect, EffectTexture(), &covered, &near_edge);
    // The quad covers about 39 x 39 pixels, so more than 1000 covered pixels shows the reference
    // placed the mesh inside the frame.
    EXPECT_GT(covered, 1000);
    // Compare the covered pixels and the uncovered ones, leaving out the mesh's edges.
    int max_difference = 0;
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        if (near_edge.at(x, y)[0] != 0) continue;
        for (int c = 0; c < 4; ++c) {
          const int difference = std::abs(rendered->at(x, y)[c] - expected.at(x, y)[c]);
          EXPECT_LE(difference, 2)
              << x << "," << y << " channel " << c << ": " << int{rendered->at(x, y)[c]} << " vs "
              << int{expected.at(x, y)[c]};
          max_difference = std::max(max_difference, difference);
        }
        // The loops stop after the first pixel over the limit, so a misplaced mesh reports one
        // pixel's channels rather than thousands.
        if (max_difference > 2) break;
      }
      if (max_difference > 2) break;
    }
    EXPECT_LE(max_difference, 2);
  }
}

// The lip texture is translucent (alpha 120 to 225, times the lip level): an opaque frame
// still comes back opaque everywhere, lips included.
TEST_F(EffectRendererTest, OpaqueFrameStaysOpaqueUnderTheEffectMesh) {
  RgbaImage frame = SyntheticPattern(128, 96);
  // Every fourth byte from index 3 is alpha, set to 255.
  for (size_t i = 3; i < frame.pixels.size(); i += 4) frame.pixels[i] = 255;
  for (const VKEffect& effect :
       {EffectFromBlob(0x01, {{14, 50}}), EffectFromBlob(0x09, {{8, 40}, {14, 100}})}) {
    absl::StatusOr<RgbaImage> rendered = Render(*beauty_, frame, effect, {FlatFace(kFaceBox)});
    ASSERT_TRUE(rendered.ok()) << rendered.status();
    EXPECT_GT(MaxChannelDifference(*rendered, frame), 50);  // the lips are drawn
    int translucent = 0;
    for (size_t i = 3; i < rendered->pixels.size(); i += 4)
      translucent += rendered->pixels[i] != 255;
    EXPECT_EQ(translucent, 0);
  }
}

TEST_F(EffectRendererTest, WithoutAFaceNoEffectMeshIsDrawn) {
  const RgbaImage frame = SyntheticPattern(64, 48);
  absl::StatusOr<RgbaImage> rendered =
      Render(*beauty_, frame, EffectFromBlob(0x01, {{14, 100}}), {});
  ASSERT_TRUE(rendered.ok()) << rendered.status();
  EXPECT_EQ(MaxChannelDifference(*rendered, frame), 0);
}

TEST_F(EffectRendererTest, RowMajorPoseIsTransposed) {
  const RgbaImage frame = SyntheticPattern(128, 96);
  const VKEffect effect = EffectFromBlob(0x01, {{14, 100}});
  FaceGeometry face = FlatFace(kFaceBox);
  // A pose with rotation and translation, given once in each layout.
  const std::array<float, 16> pose = {0.8f, 0.6f, 0, 0, -0.6f, 0.8f, 0,   0,
                                      0,    0,    1, 0, 2,     1,    -70, 1};
  *face.mutable_pose_transform_matrix() = Pose(pose);
  absl::StatusOr<RgbaImage> column_major = Render(*beauty_, frame, effect, {face});
  *face.mutable_pose_transform_matrix() = Pose(pose, /*row_major=*/true);
  absl::StatusOr<RgbaImage> row_major = Render(*beauty_, frame, effect, {face});
  ASSERT_TRUE(column_major.ok() && row_major.ok());
  // The two layouts must give the same matrix, so the images must be equal, not just close.
  EXPECT_EQ(MaxChannelDifference(*column_major, *row_major), 0);
  // The quad must also have changed the frame, so the equality above is not just two frames left
  // as they were.
  EXPECT_GT(MaxChannelDifference(*column_major, frame), 50);
}

struct VlineCase {
  int level;
  bool with_face;
};

FaceGeometry JawFace() {
  FaceGeometry face;
  face.set_center_x(0.5f);
  face.set_center_y(0.45f);
  face.set_left_v1_x(0.3f);
  face.set_left_v1_y(0.6f);
  face.set_left_v2_x(0.4f);
  face.set_left_v2_y(0.75f);
  face.set_right_v1_x(0.7f);
  face.set_right_v1_y(0.6f);
  face.set_right_v2_x(0.6f);
  face.set_right_v2_y(0.75f);
  return face;
}

// V-line levels 1, 50 and 100, and the levels above 100 whose converted divisor would pass
// through zero.
TEST_F(EffectRendererTest, VlineWarpMatchesTheReference) {
  absl::StatusOr<RgbaImage> photo =
      ReadPng(std::string(NUVELA_SOURCE_DIR) + "/testdata/astronaut/astronaut_face.png");
  ASSERT_TRUE(photo.ok()) << photo.status();
  const FaceGeometry face = JawFace();
  // The full photo and a 160x90 pattern, each at five levels.
  for (const RgbaImage& frame : {*photo, SyntheticPattern(160, 90)}) {
    for (int level : {1, 50, 100, 119, 127}) {
      const VKEffect effect = EffectFromBlob(0x04, {{1, level}});
      absl::StatusOr<RgbaImage> rendered = Render(*vline_, frame, effect, {face});
      ASSERT_TRUE(rendered.ok()) << rendered.status();
      const RgbaImage expected = ReferenceVlinePass(frame, &face, effect.vlineLevel);
      EXPECT_LE(MaxChannelDifference(*rendered, expected), 2) << "level " << level;
      // The warp must also visibly move the frame, by more than 10 levels somewhere.
      EXPECT_GT(MaxChannelDifference(*rendered, frame), 10) << "level " << level;
    }
  }
}

// Where the driver keeps no compiled shaders, the warp with every point draws every region:
// the output stays the variants' (a value may differ by one level where the compiler rounds a
// coordinate differently) and the reference's.
TEST_F(EffectRendererTest, VlineWithoutVariantsDrawsTheSameWarp) {
  // The variable is set only around this one creation, so all_points alone is created with it, not
  // vline_ from SetUp.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  std::unique_ptr<EffectRenderer> all_points;
  ASSERT_TRUE(RunGl([&]() -> absl::Status {
                ASSIGN_OR_RETURN(all_points, CreateVlineEffectRenderer(TestEnvironment()));
                return absl::OkStatus();
              }).ok());
  unsetenv("MESA_SHADER_CACHE_DISABLE");
  const FaceGeometry face = JawFace();
  const RgbaImage frame = SyntheticPattern(160, 90);
  for (int level : {50, 100}) {
    const VKEffect effect = EffectFromBlob(0x04, {{1, level}});
    absl::StatusOr<RgbaImage> by_variants = Render(*vline_, frame, effect, {face});
    absl::StatusOr<RgbaImage> by_all_points = Render(*all_points, frame, effect, {face});
    ASSERT_TRUE(by_variants.ok() && by_all_points.ok());
    // The two renderers may differ by one level from each other; each must stay within two of the
    // reference.
    EXPECT_LE(MaxChannelDifference(*by_all_points, *by_variants), 1) << level;
    EXPECT_LE(
        MaxChannelDifference(*by_all_points, ReferenceVlinePass(frame, &face, effect.vlineLevel)),
        2)
        << level;
  }
  // all_points is destroyed inside the GL context, like the fixture's renderers.
  RunGl([&] {
    all_points.reset();
    return absl::OkStatus();
  }).IgnoreError();
}

TEST_F(EffectRendererTest, VlineWithoutAFaceIsAnExactCopy) {
  const RgbaImage frame = SyntheticPattern(161, 91);
  // An odd 161x91 frame and no face: the V-line renderer must return it bit for bit.
  absl::StatusOr<RgbaImage> rendered = Render(*vline_, frame, EffectFromBlob(0x04, {{1, 100}}), {});
  ASSERT_TRUE(rendered.ok()) << rendered.status();
  EXPECT_EQ(MaxChannelDifference(*rendered, frame), 0);
}

TEST_F(EffectRendererTest, VlineDrawsItsCopyOnceGlCannotCopyTheSource) {
  const RgbaImage frame = SyntheticPattern(64, 48);
  const VKEffect effect = EffectFromBlob(0x04, {{1, 100}});
  // Luminance cannot be read as a framebuffer: the copy is drawn, sampling (L, L, L, 1).
  absl::StatusOr<RgbaImage> from_luminance;
  ASSERT_TRUE(RunGl([&]() -> absl::Status {
                UniqueTexture src = testing::UploadLuminanceTexture(frame);
                UniqueTexture dst = EmptyTexture(64, 48);
                vline_->effect_params_ = std::make_shared<VKEffect>(effect);
                MP_RETURN_IF_ERROR(vline_->RenderEffect({}, 64, 48, GL_TEXTURE_2D, src.get(),
                                                        GL_TEXTURE_2D, dst.get()));
                // The fallback copy may leave no GL error pending.
                EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
                from_luminance = ReadTexture(dst.get(), 64, 48);
                return absl::OkStatus();
              }).ok());
  ASSERT_TRUE(from_luminance.ok()) << from_luminance.status();
  RgbaImage expected = frame;
  for (size_t i = 0; i < expected.pixels.size(); i += 4) {
    expected.pixels[i + 1] = expected.pixels[i + 2] = expected.pixels[i];
    expected.pixels[i + 3] = 255;
  }
  EXPECT_EQ(MaxChannelDifference(*from_luminance, expected), 0);

  // Later frames keep drawing their copy, exactly, and warp as before.
  absl::StatusOr<RgbaImage> copied = Render(*vline_, frame, effect, {});
  ASSERT_TRUE(copied.ok()) << copied.status();
  EXPECT_EQ(MaxChannelDifference(*copied, frame), 0);
  const FaceGeometry face = JawFace();
  absl::StatusOr<RgbaImage> warped = Render(*vline_, frame, effect, {face});
  ASSERT_TRUE(warped.ok()) << warped.status();
  EXPECT_LE(MaxChannelDifference(*warped, ReferenceVlinePass(frame, &face, effect.vlineLevel)), 2);
}

TEST_F(EffectRendererTest, VlineWarpsOnlyTheLastFace) {
  const RgbaImage frame = SyntheticPattern(160, 90);
  FaceGeometry first = JawFace();
  // Only the first face's centre moves, to x 0.2, and the expectation is the last face's warp
  // alone, so any warp from the first face shows up as a difference.
  first.set_center_x(0.2f);
  const FaceGeometry last = JawFace();
  const VKEffect effect = EffectFromBlob(0x04, {{1, 80}});
  absl::StatusOr<RgbaImage> rendered = Render(*vline_, frame, effect, {first, last});
  ASSERT_TRUE(rendered.ok()) << rendered.status();
  EXPECT_LE(MaxChannelDifference(*rendered, ReferenceVlinePass(frame, &last, effect.vlineLevel)),
            2);
}

using Event = std::pair<int32_t, std::string>;

TEST_F(EffectRendererTest, TextureNameZeroFailsBeforeAnythingIsDrawn) {
  const RgbaImage frame = SyntheticPattern(32, 16);
  const RgbaImage initial = SyntheticPattern(32, 16);
  const VKEffect effect = EffectFromBlob(0x0F, {{2, 50}, {7, 30}});
  absl::StatusOr<RgbaImage> untouched;
  // RendererEvents collects the QoS events reported while the lambda runs: the beauty renderer
  // must report exactly one, 415, and the V-line renderer 417.
  EXPECT_THAT(RendererEvents([&] {
                untouched = Render(*beauty_, frame, effect, {}, &initial, /*zero_source=*/true);
              }),
              ElementsAre(Event{415, ""}));
  EXPECT_THAT(untouched.status().message(),
              HasSubstr("Failed to wrap the external source texture"));
  EXPECT_THAT(RendererEvents([&] {
                untouched = Render(*vline_, frame, effect, {}, &initial, /*zero_source=*/true);
              }),
              ElementsAre(Event{417, ""}));

  // The destination's content stays as it was.
  absl::StatusOr<RgbaImage> destination;
  // Repeats the failing calls on a destination with known content, including a destination name of
  // 0, then reads the destination back.
  ASSERT_TRUE(
      RunGl([&]() -> absl::Status {
        UniqueTexture src = UploadTexture(frame);
        UniqueTexture dst = UploadTexture(initial);
        beauty_->effect_params_ = std::make_shared<VKEffect>(effect);
        // Both renderers share one record.
        vline_->effect_params_ = beauty_->effect_params_;
        EXPECT_FALSE(
            beauty_->RenderEffect({}, 32, 16, GL_TEXTURE_2D, 0, GL_TEXTURE_2D, dst.get()).ok());
        EXPECT_FALSE(
            vline_->RenderEffect({}, 32, 16, GL_TEXTURE_2D, 0, GL_TEXTURE_2D, dst.get()).ok());
        EXPECT_FALSE(
            beauty_->RenderEffect({}, 32, 16, GL_TEXTURE_2D, src.get(), GL_TEXTURE_2D, 0).ok());
        destination = ReadTexture(dst.get(), 32, 16);
        return absl::OkStatus();
      }).ok());
  ASSERT_TRUE(destination.ok());
  EXPECT_EQ(MaxChannelDifference(*destination, initial), 0);
}

TEST_F(EffectRendererTest, UndrawableFacesFailWithTheirQosCodes) {
  const RgbaImage frame = SyntheticPattern(32, 16);
  const VKEffect effect = EffectFromBlob(0x01, {{14, 100}});
  const RgbaImage initial = SyntheticPattern(32, 16);
  FaceGeometry short_pose = FlatFace(kFaceBox);
  // Removing the last value leaves 15 of the 16 that a 4x4 pose needs; the expected code is 427.
  short_pose.mutable_pose_transform_matrix()->mutable_packed_data()->RemoveLast();
  FaceGeometry wide_index = FlatFace(kFaceBox);
  // An index of 65536, one more than the largest 16-bit value; the expected code is 400.
  wide_index.mutable_mesh()->set_index_buffer(0, 65536);

  absl::StatusOr<RgbaImage> result;
  EXPECT_THAT(RendererEvents([&] { result = Render(*beauty_, frame, effect, {short_pose}); }),
              ElementsAre(Event{427, ""}));
  EXPECT_THAT(result.status().message(),
              HasSubstr("Failed to extract the face pose transformation matrix!"));
  EXPECT_THAT(RendererEvents([&] { result = Render(*beauty_, frame, effect, {wide_index}); }),
              ElementsAre(Event{400, ""}));
  EXPECT_THAT(result.status().message(), HasSubstr("Failed to extract a renderable face mesh!"));

  // Either failure leaves the destination as it was.
  for (const FaceGeometry& face : {short_pose, wide_index}) {
    absl::StatusOr<RgbaImage> destination;
    ASSERT_TRUE(RunGl([&]() -> absl::Status {
                  UniqueTexture src = UploadTexture(frame);
                  UniqueTexture dst = UploadTexture(initial);
                  beauty_->effect_params_ = std::make_shared<VKEffect>(effect);
                  EXPECT_FALSE(beauty_
                                   ->RenderEffect({face}, 32, 16, GL_TEXTURE_2D, src.get(),
                                                  GL_TEXTURE_2D, dst.get())
                                   .ok());
                  destination = ReadTexture(dst.get(), 32, 16);
                  return absl::OkStatus();
                }).ok());
    ASSERT_TRUE(destination.ok());
    EXPECT_EQ(MaxChannelDifference(*destination, initial), 0);
  }
}

// Strong negative vibrance pulls every channel at most up to the largest one: a pixel whose
// pull, (max - mean) x 3 at -100, exceeds 1 turns grey at its largest channel, where the bare
// formula pushed the others past it (204, 26, 0 became 204, 255, 255). A weaker pull is kept.
TEST_F(EffectRendererTest, StrongNegativeVibranceKeepsTheHueAtMostGrey) {
  struct Case {
    std::array<uint8_t, 3> in;
    std::array<uint8_t, 3> out;
  };
  // For (120, 100, 90), max 0.471 and mean 0.405 give a pull of 0.066 × 3 ≈ 0.196: green moves
  // from 0.392 to 0.408 (104) and blue from 0.353 to 0.376 (96), while red is already the maximum.
  // For (30, 60, 200) the pull is about 1.22, so all three channels become 200.
  for (const Case& c : {Case{{204, 26, 0}, {204, 204, 204}}, Case{{30, 60, 200}, {200, 200, 200}},
                        Case{{120, 100, 90}, {120, 104, 96}}}) {
    // An 8x8 frame of one colour with no faces, so the skin filter has no box and pixel (4, 4)
    // shows the colour filter's result alone.
    RgbaImage frame{8, 8, {}};
    for (int i = 0; i < 64; ++i)
      frame.pixels.insert(frame.pixels.end(), {c.in[0], c.in[1], c.in[2], 255});
    absl::StatusOr<RgbaImage> rendered =
        Render(*beauty_, frame, EffectFromBlob(0x08, {{10, -100}}), {});
    ASSERT_TRUE(rendered.ok()) << rendered.status();
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(rendered->at(4, 4)[i], c.out[i], 1) << int{c.in[0]} << " channel " << i;
    }
  }
}

// Runs without the fixture, so each creation gets its own Run, and the renderer inside the
// StatusOr is destroyed within that same Run.
TEST(CreateEffectRendererTest, FailuresReportInnerThenOuterCodes) {
  Environment bad_environment = TestEnvironment();
  // A near plane of 0 fails creation without reporting any QoS event.
  bad_environment.mutable_perspective_camera()->set_near(0);
  Mesh3d bad_mesh;
  bad_mesh.add_vertex_buffer(1);
  // GRAY8 is neither SRGB nor SRGBA, the formats the header accepts for the effect texture.
  ImageFrame gray(ImageFormat::GRAY8, 4, 4, 4);
  absl::Status status;
  auto create = [&](const Environment& environment, const std::optional<Mesh3d>& mesh,
                    ImageFrame frame) {
    status = SharedGlContext().Run(
        [&] { return CreateEffectRenderer(environment, mesh, std::move(frame)).status(); });
  };
  EXPECT_THAT(RendererEvents([&] {
                create(bad_environment, std::nullopt, ToImageFrame(SyntheticPattern(2, 2)));
              }),
              IsEmpty());
  EXPECT_THAT(status.message(), HasSubstr("Invalid environment!"));
  EXPECT_THAT(RendererEvents([&] {
                create(TestEnvironment(), bad_mesh, ToImageFrame(SyntheticPattern(2, 2)));
              }),
              IsEmpty());
  EXPECT_THAT(status.message(), HasSubstr("Invalid effect 3D mesh!"));
  // The inner failure's code, 412, comes first, then 408 from creation.
  EXPECT_THAT(RendererEvents([&] { create(TestEnvironment(), std::nullopt, std::move(gray)); }),
              ElementsAre(Event{412, ""}, Event{408, ""}));
  EXPECT_THAT(status.message(), HasSubstr("Failed to create an effect texture!"));
  // GL would accept a texture wider than its limit silently and draw it black.
  const int too_wide = SharedGlContext().max_texture_size() + 1;
  // One pixel past GL_MAX_TEXTURE_SIZE: 414 then 408, and the message names the limit.
  EXPECT_THAT(RendererEvents([&] {
                create(TestEnvironment(), std::nullopt,
                       ToImageFrame({too_wide, 1, std::vector<uint8_t>(too_wide * 4, 255)}));
              }),
              ElementsAre(Event{414, ""}, Event{408, ""}));
  EXPECT_THAT(status.message(), AllOf(HasSubstr("GL_MAX_TEXTURE_SIZE"),
                                      HasSubstr("Failed to create an effect texture!")));
  // A 1x1 texture, and a real program with every uniform: nothing to report.
  EXPECT_THAT(RendererEvents([&] {
                create(TestEnvironment(), std::nullopt, ToImageFrame(SyntheticPattern(1, 1)));
              }),
              IsEmpty());
  EXPECT_TRUE(status.ok()) << status;
}

}  // namespace
}  // namespace mediapipe::face_geometry
