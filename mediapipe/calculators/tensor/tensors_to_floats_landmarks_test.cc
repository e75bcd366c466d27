// TensorsToFloatsCalculator and TensorsToLandmarksCalculator, the face landmark model's decoders.

#include <cmath>
#include <string>
#include <vector>

#include "absl/strings/substitute.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/calculators/core/test_graph.h"
#include "mediapipe/framework/formats/landmark.pb.h"
#include "mediapipe/framework/formats/tensor.h"

namespace mediapipe {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::HasSubstr;

// Wraps one float32 tensor of the given shape in a vector, because both calculators under test
// take a vector of tensors and read only its first entry.
std::vector<Tensor> Tensors(const std::vector<int>& shape, const std::vector<float>& values) {
  std::vector<Tensor> tensors;
  Tensor& tensor = tensors.emplace_back(Tensor::ElementType::kFloat32, Tensor::Shape(shape));
  std::copy(values.begin(), values.end(), tensor.GetCpuWriteView().buffer<float>());
  return tensors;
}

// The logistic function, used as the expected output of the SIGMOID activation.
float Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// $0 is the whole TAG:name output stream, so one template serves both the FLOAT and FLOATS
// outputs; $1 holds the options, left empty for no activation.
constexpr char kFloatsGraph[] = R"pb(
  input_stream: "tensors"
  node {
    calculator: "TensorsToFloatsCalculator"
    input_stream: "TENSORS:tensors"
    output_stream: "$0"
    options {
      [mediapipe.TensorsToFloatsCalculatorOptions.ext] { $1 }
    }
  }
)pb";

// A {1, 1, 1, 1} tensor holds exactly one value, which the FLOAT output requires whatever the
// rank; 2 becomes sigmoid(2) ≈ 0.88, and timestamp 3 must be kept.
TEST(TensorsToFloatsCalculatorTest, FaceFlagBecomesAProbability) {
  auto graph = TestGraph::Create(
      absl::Substitute(kFloatsGraph, "FLOAT:score", "activation: SIGMOID"), {"score"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)->Start().ok());
  ASSERT_TRUE((*graph)->Send("tensors", Tensors({1, 1, 1, 1}, {2.0f}), 3).ok());
  ASSERT_TRUE((*graph)->Finish().ok());
  EXPECT_THAT((*graph)->Values<float>("score"), ElementsAre(FloatEq(Sigmoid(2.0f))));
  EXPECT_THAT((*graph)->Timestamps("score"), ElementsAre(3));
}

// With no activation the values, the negative one included, come out unchanged and in tensor order
// as one vector.
TEST(TensorsToFloatsCalculatorTest, FloatsCarryEveryValue) {
  auto graph = TestGraph::Create(absl::Substitute(kFloatsGraph, "FLOATS:values", ""), {"values"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)->Start().ok());
  ASSERT_TRUE((*graph)->Send("tensors", Tensors({3}, {-1, 0, 4}), 0).ok());
  ASSERT_TRUE((*graph)->Finish().ok());
  EXPECT_THAT((*graph)->Values<std::vector<float>>("values"), ElementsAre(ElementsAre(-1, 0, 4)));
}

// Two values cannot feed FLOAT, so Process fails; the Send status is ignored because the error
// surfaces when Finish runs the graph to its end.
TEST(TensorsToFloatsCalculatorTest, FloatNeedsExactlyOneValue) {
  auto graph = TestGraph::Create(absl::Substitute(kFloatsGraph, "FLOAT:score", ""), {"score"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)->Start().ok());
  (*graph)->Send("tensors", Tensors({2}, {1, 2}), 0).IgnoreError();
  EXPECT_THAT((*graph)->Finish().message(), HasSubstr("exactly one value"));
}

// Both outputs are requested, and the flip stream feeds FLIP_HORIZONTALLY, so one run checks the
// pixel landmarks and the normalised ones together.
std::string LandmarksGraph(const std::string& options) {
  return absl::Substitute(R"pb(
                            input_stream: "tensors"
                            input_stream: "flip"
                            node {
                              calculator: "TensorsToLandmarksCalculator"
                              input_stream: "TENSORS:tensors"
                              input_stream: "FLIP_HORIZONTALLY:flip"
                              output_stream: "LANDMARKS:landmarks"
                              output_stream: "NORM_LANDMARKS:norm_landmarks"
                              options {
                                [mediapipe.TensorsToLandmarksCalculatorOptions.ext] { $0 }
                              }
                            })pb",
                          options);
}

// Ten values over two landmarks give five per landmark: x, y, z, visibility and presence.
TEST(TensorsToLandmarksCalculatorTest, DecodesFlipsAndNormalises) {
  auto graph = TestGraph::Create(LandmarksGraph(R"pb(
                                   num_landmarks: 2
                                   input_image_width: 200
                                   input_image_height: 100
                                   flip_vertically: true
                                   normalize_z: 2.0
                                   visibility_activation: SIGMOID
                                 )pb"),
                                 {"landmarks", "norm_landmarks"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)->Start().ok());
  // Two landmarks of x, y, z, visibility, presence; the stream flips x at timestamp 1 only.
  const std::vector<float> raw = {10, 20, 40, 0, 3, 50, 60, -80, 1, -1};
  // The flip stream is false at timestamp 0 and true at 1, so the first packet keeps x and the
  // second mirrors it against the 200-pixel width.
  ASSERT_TRUE((*graph)->Send("flip", false, 0).ok());
  ASSERT_TRUE((*graph)->Send("tensors", Tensors({1, 10}, raw), 0).ok());
  ASSERT_TRUE((*graph)->Send("flip", true, 1).ok());
  ASSERT_TRUE((*graph)->Send("tensors", Tensors({1, 10}, raw), 1).ok());
  ASSERT_TRUE((*graph)->Finish().ok());

  const auto pixels = (*graph)->Values<LandmarkList>("landmarks");
  const auto norms = (*graph)->Values<NormalizedLandmarkList>("norm_landmarks");
  ASSERT_EQ(pixels.size(), 2u);
  ASSERT_EQ(norms.size(), 2u);
  const Landmark& first = pixels[0].landmark(0);
  EXPECT_FLOAT_EQ(first.x(), 10);
  // flip_vertically mirrors y against the 100-pixel height: 20 becomes 80.
  EXPECT_FLOAT_EQ(first.y(), 100 - 20);
  EXPECT_FLOAT_EQ(first.z(), 40);  // z is never flipped
  // Raw visibility 0 under SIGMOID gives 0.5.
  EXPECT_FLOAT_EQ(first.visibility(), 0.5f);
  EXPECT_FLOAT_EQ(first.presence(), 3);  // presence has no activation here
  // At timestamp 1, x of landmark 1 becomes 200 - 50 = 150.
  EXPECT_FLOAT_EQ(pixels[1].landmark(1).x(), 200 - 50);
  const NormalizedLandmark& second = norms[0].landmark(1);
  EXPECT_FLOAT_EQ(second.x(), 50.0f / 200);
  EXPECT_FLOAT_EQ(second.y(), (100 - 60) / 100.0f);
  // z is divided by the image width and then by normalize_z: -80 / 200 / 2 = -0.2.
  EXPECT_FLOAT_EQ(second.z(), -80.0f / 200 / 2);
  EXPECT_FLOAT_EQ(second.visibility(), Sigmoid(1));
}

// Four values over two landmarks give two per landmark, so only x and y are read: (96, 48) and (0,
// 192).
TEST(TensorsToLandmarksCalculatorTest, TwoValuesPerLandmarkLeaveZAtZero) {
  auto graph = TestGraph::Create(R"pb(
                                   input_stream: "tensors"
                                   node {
                                     calculator: "TensorsToLandmarksCalculator"
                                     input_stream: "TENSORS:tensors"
                                     output_stream: "NORM_LANDMARKS:norm_landmarks"
                                     options {
                                       [mediapipe.TensorsToLandmarksCalculatorOptions.ext] {
                                         num_landmarks: 2
                                         input_image_width: 192
                                         input_image_height: 192
                                       }
                                     }
                                   })pb",
                                 {"norm_landmarks"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)->Start().ok());
  ASSERT_TRUE((*graph)->Send("tensors", Tensors({1, 1, 1, 4}, {96, 48, 0, 192}), 0).ok());
  ASSERT_TRUE((*graph)->Finish().ok());
  const auto norms = (*graph)->Values<NormalizedLandmarkList>("norm_landmarks");
  ASSERT_EQ(norms.size(), 1u);
  ASSERT_EQ(norms[0].landmark_size(), 2);
  // Normalising by 192 turns (96, 48) into (0.5, 0.25), and landmark 1's y of 192 into 1.0.
  EXPECT_FLOAT_EQ(norms[0].landmark(0).x(), 0.5f);
  EXPECT_FLOAT_EQ(norms[0].landmark(0).y(), 0.25f);
  EXPECT_FLOAT_EQ(norms[0].landmark(0).z(), 0);
  // With no visibility value in the tensor, the field stays unset.
  EXPECT_FALSE(norms[0].landmark(0).has_visibility());
  EXPECT_FLOAT_EQ(norms[0].landmark(1).y(), 1.0f);
}

// NORM_LANDMARKS is requested without input_image_width or input_image_height, and the test
// expects graph creation to fail with nothing observed.
TEST(TensorsToLandmarksCalculatorTest, NormalisingNeedsTheImageSize) {
  EXPECT_FALSE(TestGraph::Create(
                   R"pb(
                     input_stream: "tensors"
                     node {
                       calculator: "TensorsToLandmarksCalculator"
                       input_stream: "TENSORS:tensors"
                       output_stream: "NORM_LANDMARKS:norm_landmarks"
                       options {
                         [mediapipe.TensorsToLandmarksCalculatorOptions.ext] { num_landmarks: 2 }
                       }
                     })pb",
                   {})
                   .ok());
}

}  // namespace
}  // namespace mediapipe
