// The three custom operators of the attention landmark model, on cases small enough to work
// out by hand.

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "flatbuffers/flexbuffers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/util/tflite/landmarks_to_transform_matrix.h"
#include "mediapipe/util/tflite/op_resolver.h"
#include "mediapipe/util/tflite/transform_landmarks.h"
#include "mediapipe/util/tflite/transform_tensor_bilinear.h"

namespace mediapipe::tflite {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::FloatNear;
using ::testing::Pointwise;

// Applies the affine part of a row-major 4x4 matrix to (u, v).
std::array<float, 2> Apply(const std::array<float, 16>& m, float u, float v) {
  return {m[0] * u + m[1] * v + m[3], m[4] * u + m[5] * v + m[7]};
}

// Landmarks: 0 and 1 set the rotation, 2..5 are the corners of the subset's box.
std::vector<float> Landmarks(std::array<float, 2> a, std::array<float, 2> b,
                             std::vector<std::array<float, 2>> subset) {
  std::vector<float> flat = {a[0], a[1], 0, b[0], b[1], 0};
  for (auto [x, y] : subset) flat.insert(flat.end(), {x, y, 0});
  return flat;
}

LandmarksToTransformMatrixOptions CropOptions() {
  LandmarksToTransformMatrixOptions o;
  o.subset_idxs = {2, 3, 4, 5};
  o.left_rotation_idx = 0;
  o.right_rotation_idx = 1;
  o.output_width = 16;
  o.output_height = 8;
  o.scale_x = 1.5f;
  o.scale_y = 2.0f;
  return o;
}

TEST(LandmarksToTransformMatrixTest, FramesAnUprightBox) {
  // Rotation line along +x: the box [2, 6] x [1, 3] is framed as it is.
  const std::vector<float> l = Landmarks({0, 0}, {1, 0}, {{2, 1}, {6, 1}, {2, 3}, {6, 3}});
  const auto m = LandmarksToTransformMatrix(CropOptions(), l);
  // The crop's centre is the box centre; its edges lie 1.5 (x) and 2 (y) half-sizes away.
  EXPECT_THAT(Apply(m, 8, 4), Pointwise(FloatNear(1e-5), {4.0f, 2.0f}));
  EXPECT_THAT(Apply(m, 0, 0), Pointwise(FloatNear(1e-5), {4 - 1.5f * 2, 2 - 2.0f * 1}));
  EXPECT_THAT(Apply(m, 16, 8), Pointwise(FloatNear(1e-5), {4 + 1.5f * 2, 2 + 2.0f * 1}));
  EXPECT_THAT(std::vector<float>(m.begin() + 8, m.end()), ElementsAre(0, 0, 1, 0, 0, 0, 0, 1));
}

TEST(LandmarksToTransformMatrixTest, TurnsTheCropWithTheRotationLine) {
  // The line from landmark 0 to 1 points down (+y, 90 degrees clockwise on screen): the crop's
  // x axis follows it. The same box, seen turned, is 2 wide along the line and 4 across it.
  const std::vector<float> l = Landmarks({0, 0}, {0, 1}, {{2, 1}, {6, 1}, {2, 3}, {6, 3}});
  const auto m = LandmarksToTransformMatrix(CropOptions(), l);
  EXPECT_THAT(Apply(m, 8, 4), Pointwise(FloatNear(1e-5), {4.0f, 2.0f}));
  // One crop pixel to the right moves down by 1.5 * 2 / 16; one down moves left by 2 * 4 / 8.
  const auto origin = Apply(m, 8, 4), right = Apply(m, 9, 4), down = Apply(m, 8, 5);
  EXPECT_THAT((std::array<float, 2>{right[0] - origin[0], right[1] - origin[1]}),
              Pointwise(FloatNear(1e-5), {0.0f, 1.5f * 2 / 16}));
  EXPECT_THAT((std::array<float, 2>{down[0] - origin[0], down[1] - origin[1]}),
              Pointwise(FloatNear(1e-5), {-2.0f * 4 / 8, 0.0f}));
}

std::vector<uint8_t> FlexOptions(const std::function<void(flexbuffers::Builder&)>& fill) {
  flexbuffers::Builder fbb;
  fbb.Map([&] { fill(fbb); });
  fbb.Finish();
  return fbb.GetBuffer();
}

// CropOptions() with `change` applied, stored as the attention model stores its options.
std::vector<uint8_t> MatrixOptions(
    const std::function<void(LandmarksToTransformMatrixOptions&)>& change) {
  LandmarksToTransformMatrixOptions o = CropOptions();
  change(o);
  return FlexOptions([&](flexbuffers::Builder& fbb) {
    fbb.TypedVector("subset_idxs", [&] {
      for (int i : o.subset_idxs) fbb.Int(i);
    });
    fbb.Int("left_rotation_idx", o.left_rotation_idx);
    fbb.Int("right_rotation_idx", o.right_rotation_idx);
    fbb.Float("target_rotation_radians", o.target_rotation_radians);
    fbb.Int("output_width", o.output_width);
    fbb.Int("output_height", o.output_height);
    fbb.Float("scale_x", o.scale_x);
    fbb.Float("scale_y", o.scale_y);
  });
}

TEST(LandmarksToTransformMatrixTest, KernelReadsFlexBufferOptions) {
  const std::vector<uint8_t> options = MatrixOptions([](auto&) {});
  auto kernel = CreateLandmarksToTransformMatrix({options, {{1, 6, 3}}, {{1, 4, 4}}});
  ASSERT_TRUE(kernel.ok()) << kernel.status();
  const std::vector<float> l = Landmarks({0, 0}, {1, 0}, {{2, 1}, {6, 1}, {2, 3}, {6, 3}});
  std::array<float, 16> out;
  const float* in = l.data();
  float* dst = out.data();
  (*kernel)->Invoke({&in, 1}, {&dst, 1});
  EXPECT_THAT(out, ElementsAreArray(LandmarksToTransformMatrix(CropOptions(), l)));
}

std::vector<uint8_t> NotAMap() {
  flexbuffers::Builder fbb;
  fbb.Int(16);
  fbb.Finish();
  return fbb.GetBuffer();
}

struct BadMatrixCase {
  std::string name;
  std::vector<uint8_t> options;
  std::vector<int> input_shape;
};

class BadMatrixOptionsTest : public ::testing::TestWithParam<BadMatrixCase> {};

TEST_P(BadMatrixOptionsTest, IsRejectedAtCreation) {
  EXPECT_EQ(
      CreateLandmarksToTransformMatrix({GetParam().options, {GetParam().input_shape}, {{1, 4, 4}}})
          .status()
          .code(),
      absl::StatusCode::kInvalidArgument);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadMatrixOptionsTest,
    ::testing::Values(
        BadMatrixCase{"NotAFlexBuffer", {1, 2, 3}, {1, 6, 3}},
        BadMatrixCase{"NotAMap", NotAMap(), {1, 6, 3}},
        BadMatrixCase{"SubsetIndexPastLandmarks",
                      MatrixOptions([](auto& o) {
                        o.subset_idxs = {2, 6};
                      }),
                      {1, 6, 3}},
        BadMatrixCase{"EmptySubset", MatrixOptions([](auto& o) { o.subset_idxs = {}; }), {1, 6, 3}},
        BadMatrixCase{"NegativeRotationIndex",
                      MatrixOptions([](auto& o) { o.left_rotation_idx = -1; }),
                      {1, 6, 3}},
        BadMatrixCase{
            "ZeroOutputWidth", MatrixOptions([](auto& o) { o.output_width = 0; }), {1, 6, 3}},
        BadMatrixCase{"NegativeScale", MatrixOptions([](auto& o) { o.scale_y = -1; }), {1, 6, 3}},
        BadMatrixCase{"TwoDimensionalLandmarks", MatrixOptions([](auto&) {}), {1, 6, 2}}),
    [](const auto& info) { return info.param.name; });

// A 3 x 3 x 2 feature map: channel 0 counts 0..8 along rows, channel 1 is 100 + that.
std::vector<float> FeatureMap() {
  std::vector<float> map;
  for (int i = 0; i < 9; ++i) map.insert(map.end(), {float(i), 100.0f + i});
  return map;
}

std::array<float, 16> Affine(float a0, float a1, float a3, float a4, float a5, float a7) {
  return {a0, a1, 0, a3, a4, a5, 0, a7, 0, 0, 1, 0, 0, 0, 0, 1};
}

TEST(TransformTensorBilinearTest, IdentityCopiesTheMap) {
  const std::vector<float> map = FeatureMap();
  std::vector<float> out(map.size());
  TransformTensorBilinear(map, {3, 3, 2}, Affine(1, 0, 0, 0, 1, 0).data(), {3, 3, 2}, out.data());
  EXPECT_EQ(out, map);
}

TEST(TransformTensorBilinearTest, InterpolatesBetweenCentres) {
  // Shifted by half a pixel right and down: each output is the mean of a 2 x 2 block.
  const std::vector<float> map = FeatureMap();
  std::vector<float> out(2 * 2 * 2);
  TransformTensorBilinear(map, {3, 3, 2}, Affine(1, 0, 0.5, 0, 1, 0.5).data(), {2, 2, 2},
                          out.data());
  EXPECT_THAT(out,
              Pointwise(FloatNear(1e-5), {2.0f, 102.0f, 3.0f, 103.0f, 5.0f, 105.0f, 6.0f, 106.0f}));
}

TEST(TransformTensorBilinearTest, ZeroesSamplesOutsideTheCentres) {
  // Shifted one pixel left: the first column samples x = -1; NaN matrices sample nowhere.
  const std::vector<float> map = FeatureMap();
  std::vector<float> out(map.size(), -1.0f);
  TransformTensorBilinear(map, {3, 3, 2}, Affine(1, 0, -1, 0, 1, 0).data(), {3, 3, 2}, out.data());
  EXPECT_THAT(std::vector<float>(out.begin(), out.begin() + 6), ElementsAre(0, 0, 0, 100, 1, 101));
  TransformTensorBilinear(map, {3, 3, 2}, Affine(NAN, 0, 0, 0, 1, 0).data(), {3, 3, 2}, out.data());
  EXPECT_THAT(out, ::testing::Each(0.0f));
}

TEST(TransformTensorBilinearTest, KernelChecksShapes) {
  EXPECT_TRUE(CreateTransformTensorBilinear({{}, {{1, 3, 3, 2}, {1, 4, 4}}, {{1, 2, 2, 2}}}).ok());
  EXPECT_FALSE(CreateTransformTensorBilinear({{}, {{1, 3, 3, 2}, {1, 4, 4}}, {{1, 2, 2, 3}}}).ok());
  EXPECT_FALSE(CreateTransformTensorBilinear({{}, {{1, 3, 3, 2}, {4, 4}}, {{1, 2, 2, 2}}}).ok());
  EXPECT_FALSE(CreateTransformTensorBilinear({{}, {{1, 3, 3, 2}}, {{1, 2, 2, 2}}}).ok());
}

TEST(TransformLandmarksTest, AppliesTheAffinePartWithoutShift) {
  const std::array<float, 16> m = Affine(2, 1, 10, 0, 3, 20);
  const std::vector<float> points = {1, 2, 7, -1, 0, 8};  // two points with z
  std::vector<float> out(points.size());
  TransformLandmarks(points.data(), 2, 3, m.data(), out.data());
  EXPECT_THAT(out, ElementsAre(14, 26, 7, 8, 20, 8));
  TransformLandmarks(points.data(), 3, 2, m.data(), out.data());  // three points without z
  EXPECT_THAT(out, ElementsAre(14, 26, 23, 17, 18, 44));
}

TEST(TransformLandmarksTest, KernelChecksShapes) {
  EXPECT_TRUE(CreateTransformLandmarks({{}, {{1, 5, 2}, {1, 4, 4}}, {{1, 5, 2}}}).ok());
  EXPECT_FALSE(CreateTransformLandmarks({{}, {{1, 5, 4}, {1, 4, 4}}, {{1, 5, 4}}}).ok());
  EXPECT_FALSE(CreateTransformLandmarks({{}, {{1, 5, 2}, {1, 4, 4}}, {{1, 5, 3}}}).ok());
}

TEST(OpResolverTest, MediaPipeResolverHasTheThreeVersion2Operators) {
  const OpResolver resolver = MediaPipeOpResolver();
  for (const char* name :
       {"Landmarks2TransformMatrix", "TransformTensorBilinear", "TransformLandmarks"}) {
    EXPECT_NE(resolver.FindCustom(name, 2), nullptr) << name;
    EXPECT_EQ(resolver.FindCustom(name, 1), nullptr) << name;
  }
}

}  // namespace
}  // namespace mediapipe::tflite
