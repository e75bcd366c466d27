// The compiled-in face detection subgraphs on GPU frames: the sample portrait's one face with
// its six key points where a face has them, and nothing on an empty frame.
#include <cmath>
#include <string>
#include <vector>

#include "absl/strings/str_replace.h"
#include "gtest/gtest.h"
#include "mediapipe/framework/formats/detection.pb.h"
#include "mediapipe/framework/subgraph.h"
#include "mediapipe/modules/face_detection/testing/photo_frames.h"

namespace mediapipe {
namespace {

constexpr char kGraph[] = R"pb(
  input_stream: "image"
  output_stream: "detections"
  node {
    calculator: "FaceDetectionShortRangeGpu"
    input_stream: "IMAGE:image"
    output_stream: "DETECTIONS:detections"
  }
)pb";

TEST(FaceDetectionSubgraphsTest, AreRegistered) {
  for (const char* type : {"FaceDetection", "FaceDetectionShortRange", "FaceDetectionShortRangeGpu",
                           "FaceDetectionFullRange", "FaceDetectionFullRangeGpu"}) {
    EXPECT_TRUE(GraphRegistry::global_graph_registry().IsRegistered(type)) << type;
  }
}

class FaceDetectionShortRangeGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto gpu = GpuResources::Create();
    ASSERT_TRUE(gpu.ok()) << gpu.status();
    gpu_ = *gpu;
    auto graph = testing::CreateGpuGraph(kGraph, {"detections"}, gpu_);
    ASSERT_TRUE(graph.ok()) << graph.status();
    graph_ = std::move(*graph);
    ASSERT_TRUE(graph_->Start().ok());
  }

  std::shared_ptr<GpuResources> gpu_;
  std::unique_ptr<TestGraph> graph_;
};

TEST_F(FaceDetectionShortRangeGpuTest, FindsThePortraitsFaceWithItsKeyPoints) {
  auto photo = tflite::DecodePngFile(testing::SamplePortraitPath());
  ASSERT_TRUE(photo.ok()) << photo.status();
  auto frame = testing::UploadRgbImage(*gpu_, *photo);
  ASSERT_TRUE(frame.ok()) << frame.status();
  ASSERT_TRUE(graph_->Send("image", MakePacket<GpuBuffer>(*frame), 0).ok());
  ASSERT_TRUE(graph_->Finish().ok());

  const auto outputs = graph_->Values<std::vector<Detection>>("detections");
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_EQ(outputs[0].size(), 1u);
  const Detection& face = outputs[0][0];
  EXPECT_GT(face.score(0), 0.9f);
  const auto& box = face.location_data().relative_bounding_box();
  const auto& points = face.location_data().relative_keypoints();
  ASSERT_EQ(points.size(), 6);
  // Key points: the image's left eye, its right eye, nose tip, mouth centre, two ear tragions.
  for (const auto& point : points) {
    EXPECT_GT(point.x(), box.xmin() - 0.1f * box.width());
    EXPECT_LT(point.x(), box.xmin() + 1.1f * box.width());
  }
  EXPECT_LT(points[0].x(), points[1].x());
  EXPECT_LT(points[1].y(), points[2].y());
  EXPECT_LT(points[0].y(), points[2].y());
  EXPECT_LT(points[2].y(), points[3].y());
  EXPECT_LT(points[4].x(), points[0].x());
  EXPECT_GT(points[5].x(), points[1].x());
  // The portrait's face box, checked once on the photo: (0.35..0.53) x (0.16..0.34).
  EXPECT_NEAR(box.xmin() + box.width() / 2, 0.44f, 0.02f);
  EXPECT_NEAR(box.ymin() + box.height() / 2, 0.25f, 0.02f);
  EXPECT_NEAR(box.width(), 0.18f, 0.02f);
}

TEST_F(FaceDetectionShortRangeGpuTest, EmptyFrameGivesNoPacketButSettlesItsTimestamp) {
  auto frame = testing::UniformFrame(*gpu_, 320, 240, 128);
  ASSERT_TRUE(frame.ok()) << frame.status();
  ASSERT_TRUE(graph_->Send("image", MakePacket<GpuBuffer>(*frame), 7).ok());
  EXPECT_GE(graph_->Settled("detections"), Timestamp(7));
  ASSERT_TRUE(graph_->Finish().ok());
  EXPECT_TRUE(graph_->Packets("detections").empty());
}

// Two copies of the portrait side by side in a large picture, their faces about 7% of its
// width. The short-range detector, made for faces near the camera, finds neither; the
// full-range one finds both, each where its copy of the portrait has it.
TEST(FaceDetectionFullRangeGpuTest, FindsTheSmallFacesThatShortRangeMisses) {
  auto gpu = GpuResources::Create();
  ASSERT_TRUE(gpu.ok()) << gpu.status();
  auto photo = tflite::DecodePngFile(testing::SamplePortraitPath());
  ASSERT_TRUE(photo.ok()) << photo.status();
  const std::vector<testing::Placement> places = {{0, 0, 480}, {480, 0, 480}};
  auto frame = testing::UploadRgbImage(**gpu, testing::GroupPicture(*photo, 1280, 960, places));
  ASSERT_TRUE(frame.ok()) << frame.status();
  auto detect = [&](const std::string& detector) {
    const std::string config =
        absl::StrReplaceAll(kGraph, {{"FaceDetectionShortRangeGpu", detector}});
    auto graph = testing::CreateGpuGraph(config, {"detections"}, *gpu);
    EXPECT_TRUE(graph.ok()) << graph.status();
    EXPECT_TRUE((*graph)->Start().ok());
    EXPECT_TRUE((*graph)->Send("image", MakePacket<GpuBuffer>(*frame), 0).ok());
    EXPECT_TRUE((*graph)->Finish().ok());
    const auto outputs = (*graph)->Values<std::vector<Detection>>("detections");
    return outputs.empty() ? std::vector<Detection>() : outputs[0];
  };
  EXPECT_TRUE(detect("FaceDetectionShortRangeGpu").empty());
  const std::vector<Detection> faces = detect("FaceDetectionFullRangeGpu");
  ASSERT_EQ(faces.size(), places.size());
  // The portrait's face box centre is at (0.44, 0.25) of the photo.
  for (const testing::Placement& place : places) {
    const double x = (place.x + 0.44 * place.side) / 1280, y = (place.y + 0.25 * place.side) / 960;
    int found = 0;
    for (const Detection& face : faces) {
      const auto& box = face.location_data().relative_bounding_box();
      const double dx = box.xmin() + box.width() / 2 - x, dy = box.ymin() + box.height() / 2 - y;
      if (std::abs(dx) < 0.05 * place.side / 1280 && std::abs(dy) < 0.05 * place.side / 960) {
        ++found;
        EXPECT_NEAR(box.width() * 1280, 0.18 * place.side, 0.05 * place.side);
      }
    }
    EXPECT_EQ(found, 1) << "the portrait at " << place.x << ", " << place.y;
  }
}

}  // namespace
}  // namespace mediapipe
