// The compiled-in face landmark subgraphs on GPU frames of the sample portrait: where the
// landmarks fall, both model variants, and how tracking spares the detector.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "absl/strings/str_replace.h"
#include "gtest/gtest.h"
#include "mediapipe/framework/formats/landmark.pb.h"
#include "mediapipe/framework/subgraph.h"
#include "mediapipe/modules/face_detection/testing/photo_frames.h"

namespace mediapipe {
namespace {

using Faces = std::vector<NormalizedLandmarkList>;

// The front end alone; "front__gated_image" is the detector's input inside it.
constexpr char kFrontGraph[] = R"pb(
  input_stream: "image"
  output_stream: "faces"
  output_stream: "detections"
  node {
    calculator: "ConstantSidePacketCalculator"
    output_side_packet: "PACKET:0:num_faces"
    output_side_packet: "PACKET:1:with_attention"
    options {
      [mediapipe.ConstantSidePacketCalculatorOptions.ext] {
        packet { int_value: 1 }
        packet { bool_value: $with_attention }
      }
    }
  }
  node {
    name: "front"
    calculator: "FaceLandmarkFrontGpu"
    input_stream: "IMAGE:image"
    input_side_packet: "NUM_FACES:num_faces"
    input_side_packet: "WITH_ATTENTION:with_attention"
    output_stream: "LANDMARKS:faces"
    output_stream: "DETECTIONS:detections"
  }
)pb";

std::string FrontGraph(bool with_attention) {
  return absl::StrReplaceAll(kFrontGraph, {{"$with_attention", with_attention ? "true" : "false"}});
}

struct Point {
  double x, y;
};

// Landmark `i` in pixels of the 512 x 512 portrait.
Point At(const NormalizedLandmarkList& face, int i) {
  return {face.landmark(i).x() * 512.0, face.landmark(i).y() * 512.0};
}

double Distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

class FaceLandmarkFrontGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto gpu = GpuResources::Create();
    ASSERT_TRUE(gpu.ok()) << gpu.status();
    gpu_ = *gpu;
    auto photo = tflite::DecodePngFile(testing::SamplePortraitPath());
    ASSERT_TRUE(photo.ok()) << photo.status();
    auto frame = testing::UploadRgbImage(*gpu_, *photo);
    ASSERT_TRUE(frame.ok()) << frame.status();
    portrait_ = *frame;
  }

  // Runs `frames` copies of `frame` through the front end and returns the graph, finished.
  std::unique_ptr<TestGraph> Run(bool with_attention, const GpuBuffer& frame, int frames) {
    auto graph = testing::CreateGpuGraph(FrontGraph(with_attention),
                                         {"faces", "detections", "front__gated_image"}, gpu_);
    EXPECT_TRUE(graph.ok()) << graph.status();
    if (!graph.ok()) return nullptr;
    EXPECT_TRUE((*graph)->Start().ok());
    for (int t = 0; t < frames; ++t) {
      EXPECT_TRUE((*graph)->Send("image", MakePacket<GpuBuffer>(frame), t * 33333).ok());
    }
    EXPECT_TRUE((*graph)->Finish().ok());
    return std::move(*graph);
  }

  std::shared_ptr<GpuResources> gpu_;
  GpuBuffer portrait_;
};

TEST(FaceLandmarkSubgraphsTest, AreRegistered) {
  for (const char* type :
       {"FaceLandmarkFrontGpu", "FaceLandmarkGpu", "FaceDetectionFrontDetectionToRoi",
        "FaceLandmarkLandmarksToRoi", "FaceLandmarksModelLoader", "TensorsToFaceLandmarks",
        "TensorsToFaceLandmarksWithAttention"}) {
    EXPECT_TRUE(GraphRegistry::global_graph_registry().IsRegistered(type)) << type;
  }
}

// The portrait's features, measured once on an overlay of the landmarks: the eyes' outer and
// inner corners, the irises between them, nose tip below the eyes, lips below the nose, the
// chin lowest.
TEST_F(FaceLandmarkFrontGpuTest, AttentionModelPutsTheLandmarksOnThePortraitsFeatures) {
  auto graph = Run(/*with_attention=*/true, portrait_, 1);
  ASSERT_NE(graph, nullptr);
  const auto outputs = graph->Values<Faces>("faces");
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_EQ(outputs[0].size(), 1u);
  const NormalizedLandmarkList& face = outputs[0][0];
  ASSERT_EQ(face.landmark_size(), 478);

  // 33/133: the image's left eye, outer and inner corner; 263/362 the right eye's.
  const Point left_outer = At(face, 33), left_inner = At(face, 133);
  const Point right_inner = At(face, 362), right_outer = At(face, 263);
  const double eye_distance = Distance(left_outer, right_outer);
  EXPECT_GT(eye_distance, 60.0);
  EXPECT_LT(eye_distance, 140.0);
  EXPECT_LT(left_outer.x, left_inner.x);
  EXPECT_LT(left_inner.x, right_inner.x);
  EXPECT_LT(right_inner.x, right_outer.x);
  // Iris centres 468 and 473 lie between their eye's corners, near the line joining them.
  for (auto [iris, outer, inner] : {std::tuple{At(face, 468), left_outer, left_inner},
                                    std::tuple{At(face, 473), right_outer, right_inner}}) {
    EXPECT_GT(iris.x, std::min(outer.x, inner.x));
    EXPECT_LT(iris.x, std::max(outer.x, inner.x));
    EXPECT_NEAR(iris.y, (outer.y + inner.y) / 2, 0.12 * eye_distance);
  }
  // The iris edge points (469..472) ring the centre at a fraction of the eye width.
  for (int i = 469; i <= 472; ++i) {
    const double radius = Distance(At(face, i), At(face, 468));
    EXPECT_GT(radius, 0.02 * eye_distance) << i;
    EXPECT_LT(radius, 0.15 * eye_distance) << i;
  }
  const Point nose_tip = At(face, 1), upper_lip = At(face, 13), lower_lip = At(face, 14),
              chin = At(face, 152);
  EXPECT_GT(nose_tip.y, left_inner.y);
  EXPECT_GT(upper_lip.y, nose_tip.y);
  EXPECT_GE(lower_lip.y, upper_lip.y);
  EXPECT_GT(chin.y, lower_lip.y);
  EXPECT_NEAR(nose_tip.x, (left_inner.x + right_inner.x) / 2, 0.25 * eye_distance);
}

// Both variants see the same face: the plain model's 468 landmarks lie close to the attention
// model's mesh.
TEST_F(FaceLandmarkFrontGpuTest, PlainModelGivesTheSameMeshWithoutIrises) {
  auto attention = Run(true, portrait_, 1);
  auto plain = Run(false, portrait_, 1);
  ASSERT_NE(attention, nullptr);
  ASSERT_NE(plain, nullptr);
  const auto a = attention->Values<Faces>("faces");
  const auto p = plain->Values<Faces>("faces");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(p.size(), 1u);
  ASSERT_EQ(p[0][0].landmark_size(), 468);
  const double eye_distance = Distance(At(a[0][0], 33), At(a[0][0], 263));
  double sum = 0;
  for (int i = 0; i < 468; ++i) sum += Distance(At(a[0][0], i), At(p[0][0], i));
  EXPECT_LT(sum / 468, 0.05 * eye_distance);
}

// Once a face is tracked its next region comes from its landmarks: the detector sees the
// first frame only.
TEST_F(FaceLandmarkFrontGpuTest, DetectorRunsOnlyWhileNoFaceIsTracked) {
  auto graph = Run(true, portrait_, 5);
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->Timestamps("front__gated_image"), std::vector<int64_t>{0});
  EXPECT_EQ(graph->Packets("detections").size(), 1u);
  EXPECT_EQ(graph->Packets("faces").size(), 5u);
}

// Without a face there are no landmarks, and the detector keeps looking on every frame.
TEST_F(FaceLandmarkFrontGpuTest, NoFaceGivesNoLandmarksAndKeepsDetecting) {
  auto blank = testing::UniformFrame(*gpu_, 320, 240, 90);
  ASSERT_TRUE(blank.ok()) << blank.status();
  auto graph = Run(true, *blank, 3);
  ASSERT_NE(graph, nullptr);
  EXPECT_TRUE(graph->Packets("faces").empty());
  EXPECT_EQ(graph->Packets("front__gated_image").size(), 3u);
}

// The portrait upside down: the detector finds it with its key points astray and the landmark
// model, given the region they make, fits a face upside down with a score above 0.5. A new face
// needs far more, so nothing is tracked and the detector keeps looking.
TEST_F(FaceLandmarkFrontGpuTest, FaceUpsideDownIsNotTakenForAFaceTheWrongWayRound) {
  auto photo = tflite::DecodePngFile(testing::SamplePortraitPath());
  ASSERT_TRUE(photo.ok()) << photo.status();
  tflite::RgbImage turned = *photo;
  const size_t pixels = turned.pixels.size() / 3;
  for (size_t i = 0; i < pixels; ++i) {
    std::copy_n(&photo->pixels[(pixels - 1 - i) * 3], 3, &turned.pixels[i * 3]);
  }
  auto frame = testing::UploadRgbImage(*gpu_, turned);
  ASSERT_TRUE(frame.ok()) << frame.status();
  auto graph = Run(true, *frame, 2);
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->Packets("detections").size(), 2u);
  EXPECT_TRUE(graph->Packets("faces").empty());
  EXPECT_EQ(graph->Packets("front__gated_image").size(), 2u);
}

}  // namespace
}  // namespace mediapipe
