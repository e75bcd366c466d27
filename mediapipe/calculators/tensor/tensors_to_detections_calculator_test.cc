/*
 * Runs TensorsToDetectionsCalculator alone in a small graph against three fixed anchors and checks
 * the decoded boxes, keypoints and scores, the filters that drop detections, vertical flipping,
 * and the rejection of bad sizes and options. RunDetections appends each test's options to
 * kBaseOptions, starts the graph with the anchors as a side packet, sends one box tensor and one
 * score tensor at timestamp 0, and returns the single detections vector or the first error from
 * creating, starting, sending or finishing.
 */
#include <cmath>
#include <string>
#include <vector>

#include "absl/strings/substitute.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/calculators/core/test_graph.h"
#include "mediapipe/framework/formats/detection.pb.h"
#include "mediapipe/framework/formats/object_detection/anchor.pb.h"
#include "mediapipe/framework/formats/tensor.h"

namespace mediapipe {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

// Copies values into a float32 tensor of the given shape; the caller keeps values.size() within
// the shape's element count, since std::copy does no bounds check.
Tensor MakeTensor(const std::vector<int>& shape, const std::vector<float>& values) {
  Tensor tensor(Tensor::ElementType::kFloat32, Tensor::Shape(shape));
  std::copy(values.begin(), values.end(), tensor.GetCpuWriteView().buffer<float>());
  return tensor;
}

Anchor MakeAnchor(float x, float y, float w, float h) {
  Anchor anchor;
  anchor.set_x_center(x);
  anchor.set_y_center(y);
  anchor.set_w(w);
  anchor.set_h(h);
  return anchor;
}

float Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Three boxes of one keypoint, two classes: scales 10, anchors of size 0.5 x 0.25.
constexpr char kBaseOptions[] = R"pb(
  num_classes: 2
  num_boxes: 3
  num_coords: 6
  keypoint_coord_offset: 4
  num_keypoints: 1
  x_scale: 10
  y_scale: 10
  w_scale: 10
  h_scale: 10
)pb";

// The options string is substituted after kBaseOptions inside one text-proto block, so a test adds
// fields such as sigmoid_score without repeating the box layout.
absl::StatusOr<std::vector<Detection>> RunDetections(const std::string& options,
                                                     std::vector<float> boxes,
                                                     std::vector<float> scores) {
  MP_ASSIGN_OR_RETURN(
      auto graph,
      TestGraph::Create(
          absl::Substitute(R"pb(
                             input_stream: "tensors"
                             input_side_packet: "anchors"
                             node {
                               calculator: "TensorsToDetectionsCalculator"
                               input_stream: "TENSORS:tensors"
                               input_side_packet: "ANCHORS:anchors"
                               output_stream: "DETECTIONS:detections"
                               options {
                                 [mediapipe.TensorsToDetectionsCalculatorOptions.ext] { $0 $1 }
                               }
                             })pb",
                           kBaseOptions, options),
          {"detections"}));
  // Every anchor is 0.5 wide and 0.25 high, so a raw x offset of 1 moves the centre by 1 / 10 *
  // 0.5 = 0.05, and a raw y offset of 1 moves it by 0.025.
  const std::vector<Anchor> anchors = {MakeAnchor(0.5, 0.5, 0.5, 0.25),
                                       MakeAnchor(0.25, 0.75, 0.5, 0.25),
                                       MakeAnchor(0.75, 0.25, 0.5, 0.25)};
  MP_RETURN_IF_ERROR(graph->Start({{"anchors", MakePacket<std::vector<Anchor>>(anchors)}}));
  std::vector<Tensor> tensors;
  // The box tensor is shaped from the vector's own length, so a wrong length such as 17 reaches
  // the calculator's element-count check instead of failing here; 3 boxes x 6 coords need 18.
  tensors.push_back(MakeTensor({1, static_cast<int>(boxes.size())}, boxes));
  // Three boxes of two class scores each, matching num_boxes 3 and num_classes 2.
  tensors.push_back(MakeTensor({1, 3, 2}, scores));
  MP_RETURN_IF_ERROR(graph->Send("tensors", std::move(tensors), 0));
  MP_RETURN_IF_ERROR(graph->Finish());
  const auto outputs = graph->Values<std::vector<Detection>>("detections");
  // A failed run can finish without output, so an empty result is reported as an error instead of
  // being indexed.
  if (outputs.size() != 1) return absl::InternalError("Expected one output packet.");
  return outputs[0];
}

// Box 0: centre offset (1, 2), size (4, 8), keypoint (-2, 6); the other boxes are zero.
const std::vector<float> kBoxes = {1, 2, 4, 8, -2, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// The best classes are class 1 (3) for box 0, class 0 (0.5) for box 1 and class 0 (200) for box 2.
const std::vector<float> kScores = {-1, 3, 0.5, -2, 200, -200};

// With XYWH, box 0's raw (1, 2, 4, 8) reads as x, y, w, h, giving centre (0.55, 0.55) and size
// (0.2, 0.2); the keypoint's raw (-2, 6) becomes (0.4, 0.65).
TEST(TensorsToDetectionsCalculatorTest, DecodesXywhBoxesAgainstAnchors) {
  auto detections =
      RunDetections("reverse_output_order: true sigmoid_score: true", kBoxes, kScores);
  ASSERT_TRUE(detections.ok()) << detections.status();
  ASSERT_THAT(*detections, SizeIs(3));
  const Detection& d = (*detections)[0];
  EXPECT_EQ(d.label_id(0), 1);  // class 1 scores 3 > -1
  EXPECT_FLOAT_EQ(d.score(0), Sigmoid(3));
  const auto& box = d.location_data().relative_bounding_box();
  EXPECT_EQ(d.location_data().format(), LocationData::RELATIVE_BOUNDING_BOX);
  // Centre (0.5 + 0.1 * 0.5, 0.5 + 0.2 * 0.25), size (0.4 * 0.5, 0.8 * 0.25).
  EXPECT_FLOAT_EQ(box.xmin(), 0.55f - 0.1f);
  // ymin is 0.55 - 0.1 = 0.45; the equal width and height are 0.4 * 0.5 and 0.8 * 0.25.
  EXPECT_FLOAT_EQ(box.ymin(), 0.55f - 0.1f);
  EXPECT_FLOAT_EQ(box.width(), 0.2f);
  EXPECT_FLOAT_EQ(box.height(), 0.2f);
  ASSERT_EQ(d.location_data().relative_keypoints_size(), 1);
  // The keypoint x uses the anchor's width and its y the anchor's height, the same as the box
  // centre.
  EXPECT_FLOAT_EQ(d.location_data().relative_keypoints(0).x(), 0.5f - 0.2f * 0.5f);
  EXPECT_FLOAT_EQ(d.location_data().relative_keypoints(0).y(), 0.5f + 0.6f * 0.25f);
  // Box 2: a zero box at its anchor's centre; the class score is sigmoid(200) = 1.
  EXPECT_FLOAT_EQ((*detections)[2].location_data().relative_bounding_box().xmin(), 0.75f);
  // A zero box keeps zero width, which passes the non-negative size check; float sigmoid(200)
  // rounds to exactly 1.
  EXPECT_FLOAT_EQ((*detections)[2].score(0), 1.0f);
}

// Without box_format or reverse_output_order, the layout is YXHW, so the same raw values are read
// as y=1, x=2, h=4, w=8.
TEST(TensorsToDetectionsCalculatorTest, YxhwSwapsTheAxes) {
  auto detections = RunDetections("", kBoxes, kScores);
  ASSERT_TRUE(detections.ok()) << detections.status();
  const auto& box = (*detections)[0].location_data().relative_bounding_box();
  // Now raw (1, 2, 4, 8) is (y, x, h, w): centre (0.5 + 0.2 * 0.5, 0.5 + 0.1 * 0.25).
  EXPECT_FLOAT_EQ(box.xmin(), 0.6f - 0.2f);
  EXPECT_FLOAT_EQ(box.width(), 0.8f * 0.5f);
  EXPECT_FLOAT_EQ(box.height(), 0.4f * 0.25f);
  // The y centre is 0.5 + 0.1 * 0.25 = 0.525 and the half height is 0.1 / 2 = 0.05.
  EXPECT_FLOAT_EQ(box.ymin(), 0.525f - 0.05f);
  // sigmoid_score is off, so the raw class-1 score 3 passes through unchanged.
  EXPECT_FLOAT_EQ((*detections)[0].score(0), 3);  // no sigmoid
}

// Options that drop detections, and how many of the three remain.
struct FilterCase {
  std::string name;
  std::string options;
  std::vector<float> boxes;
  int expected;
};

// Each case runs the same three boxes and scores with different options; only the number of
// surviving detections is checked.
class DetectionFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(DetectionFilterTest, KeepsTheExpectedCount) {
  // Every case uses kScores, so only the options and, for the size cases, the boxes differ.
  auto detections = RunDetections(GetParam().options, GetParam().boxes, kScores);
  ASSERT_TRUE(detections.ok()) << detections.status();
  EXPECT_THAT(*detections, SizeIs(GetParam().expected));
}

// With sigmoid scores the boxes score sigmoid(3), sigmoid(0.5) and 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectionFilterTest,
    ::testing::Values(
        FilterCase{"MinScore", "sigmoid_score: true min_score_thresh: 0.9", kBoxes, 2},
        // Clamped to [-1, 1], no box reaches sigmoid(1) = 0.73.
        FilterCase{"ClippedScore",
                   "sigmoid_score: true score_clipping_thresh: 1 min_score_thresh: 0.8", kBoxes, 0},
        FilterCase{"MaxResults", "max_results: 2", kBoxes, 2},
        FilterCase{"IgnoredClassLeavesTheOther",
                   "sigmoid_score: true ignore_classes: 1 min_score_thresh: 0.5", kBoxes, 2},
        FilterCase{"NegativeWidth",
                   "reverse_output_order: true",
                   {0, 0, -1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   2},
        FilterCase{"NaNHeight",
                   "reverse_output_order: true",
                   {0, 0, 1, NAN, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   2}),
    [](const auto& info) { return info.param.name; });

// flip_vertically sets ymin to 1 - ymax: box 0's ymax is 0.55 + 0.1, so ymin becomes 0.35; the
// keypoint's y 0.65 likewise becomes 0.35.
TEST(TensorsToDetectionsCalculatorTest, FlipVerticallyMirrorsY) {
  auto detections =
      RunDetections("reverse_output_order: true flip_vertically: true", kBoxes, kScores);
  ASSERT_TRUE(detections.ok()) << detections.status();
  const auto& location = (*detections)[0].location_data();
  EXPECT_FLOAT_EQ(location.relative_bounding_box().ymin(), 1.0f - (0.55f + 0.1f));
  EXPECT_FLOAT_EQ(location.relative_keypoints(0).y(), 1.0f - (0.5f + 0.6f * 0.25f));
}

TEST(TensorsToDetectionsCalculatorTest, RejectsTensorsOfTheWrongSize) {
  // 17 box values against the 3 x 6 = 18 required make Process fail; the status carries the
  // calculator's message.
  auto detections = RunDetections("", std::vector<float>(17), kScores);
  EXPECT_THAT(detections.status().message(), HasSubstr("num_boxes x num_coords"));
}

// An offset of 4 plus four box values reaches index 8, beyond num_coords 6, so the options check
// rejects the graph before any tensor is decoded.
TEST(TensorsToDetectionsCalculatorTest, RejectsBoxesPastTheCoordinates) {
  EXPECT_FALSE(RunDetections("box_coord_offset: 4", kBoxes, kScores).ok());
}

}  // namespace
}  // namespace mediapipe
