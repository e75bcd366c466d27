// The main graph as the session loads it (face_effect_gpu.binarypb from the resource
// directory): one output frame per input frame at its timestamp, the landmark path's geometry
// with the session's side packet, the detection path's with the other value, and no geometry
// without a face.
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "mediapipe/gpu/gpu_buffer_transfer.h"
#include "mediapipe/modules/face_detection/testing/photo_frames.h"
#include "mediapipe/modules/face_geometry/protos/face_geometry.pb.h"

namespace mediapipe {
namespace {

using FaceGeometries = std::vector<face_geometry::FaceGeometry>;

// Every effect on: lips, skin, V-line and the colour filter, with mid-range levels.
const std::string kAllEffectsOn = {0x0F, 40, 60, 30, 10, 0, 0, 10, 0, 10, 0, 20, 10, 0, 80};
// Only the effects that stay on the faces: lips, skin smoothing (no whitening) and V-line.
const std::string kFaceEffectsOnly = {0x07, 60, 80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 80};

std::string MainGraphText() {
  std::ifstream file(std::string(NUVELA_RESOURCE_DIR) + "/face_effect_gpu.binarypb",
                     std::ios::binary);
  CalculatorGraphConfig config;
  EXPECT_TRUE(config.ParseFromString(std::string(std::istreambuf_iterator<char>(file), {})));
  std::string text;
  google::protobuf::TextFormat::PrintToString(config, &text);
  return text;
}

class FaceEffectGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto gpu = GpuResources::Create();
    ASSERT_TRUE(gpu.ok()) << gpu.status();
    gpu_ = *gpu;
    auto photo = tflite::DecodePngFile(testing::SamplePortraitPath());
    ASSERT_TRUE(photo.ok()) << photo.status();
    auto portrait = testing::UploadRgbImage(*gpu_, *photo);
    ASSERT_TRUE(portrait.ok()) << portrait.status();
    portrait_ = *portrait;
    auto blank = testing::UniformFrame(*gpu_, 320, 240, 100);
    ASSERT_TRUE(blank.ok()) << blank.status();
    blank_ = *blank;
  }

  // Sends `frames` with the blob, each after the previous result arrived, as the session does.
  std::unique_ptr<TestGraph> Run(const std::vector<GpuBuffer>& frames, bool use_detection) {
    return Run(frames, {{"use_face_detection_input_source", MakePacket<bool>(use_detection)}});
  }
  std::unique_ptr<TestGraph> Run(const std::vector<GpuBuffer>& frames,
                                 const std::map<std::string, Packet>& side_packets,
                                 const std::string& blob = kAllEffectsOn) {
    auto graph =
        testing::CreateGpuGraph(MainGraphText(), {"output_video", "multi_face_geometry"}, gpu_);
    EXPECT_TRUE(graph.ok()) << graph.status();
    if (!graph.ok()) return nullptr;
    EXPECT_TRUE((*graph)->Start(side_packets).ok());
    for (size_t i = 0; i < frames.size(); ++i) {
      const int64_t t = static_cast<int64_t>(i) * 33333;
      EXPECT_TRUE((*graph)
                      ->graph()
                      .AddPacketToInputStream("input_video",
                                              MakePacket<GpuBuffer>(frames[i]).At(Timestamp(t)))
                      .ok());
      EXPECT_TRUE((*graph)
                      ->graph()
                      .AddPacketToInputStream("veffect_param",
                                              MakePacket<std::string>(blob).At(Timestamp(t)))
                      .ok());
      (*graph)->AwaitPackets("output_video", i + 1);
    }
    EXPECT_TRUE((*graph)->Finish().ok());
    return std::move(*graph);
  }

  std::shared_ptr<GpuResources> gpu_;
  GpuBuffer portrait_, blank_;
};

TEST_F(FaceEffectGpuTest, OneOutputFramePerInputFrameWithTheLandmarkPathsGeometry) {
  auto graph = Run(std::vector<GpuBuffer>(5, portrait_), /*use_detection=*/false);
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->Timestamps("output_video"),
            (std::vector<int64_t>{0, 33333, 66666, 99999, 133332}));
  const auto outputs = graph->Packets("output_video");
  EXPECT_EQ(outputs[0].Get<GpuBuffer>().width(), 512);
  const auto geometries = graph->Values<FaceGeometries>("multi_face_geometry");
  ASSERT_EQ(geometries.size(), 5u);
  for (const FaceGeometries& faces : geometries) {
    ASSERT_EQ(faces.size(), 1u);
    // The landmark path fits the 468-vertex canonical mesh (5 values per vertex).
    EXPECT_EQ(faces[0].mesh().vertex_buffer_size(), 468 * 5);
  }
}

TEST_F(FaceEffectGpuTest, DetectionSourceFitsTheDetectorsKeyPoints) {
  auto graph = Run(std::vector<GpuBuffer>(2, portrait_), /*use_detection=*/true);
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->Packets("output_video").size(), 2u);
  const auto geometries = graph->Values<FaceGeometries>("multi_face_geometry");
  ASSERT_EQ(geometries.size(), 2u);
  ASSERT_EQ(geometries[0].size(), 1u);
  // The detection metadata's canonical model has one vertex per key point.
  EXPECT_EQ(geometries[0][0].mesh().vertex_buffer_size(), 6 * 5);
}

TEST_F(FaceEffectGpuTest, NoFaceGivesNoGeometryButEveryFrame) {
  auto graph = Run({blank_, blank_, portrait_, blank_}, /*use_detection=*/false);
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->Packets("output_video").size(), 4u);
  EXPECT_EQ(graph->Timestamps("multi_face_geometry"), std::vector<int64_t>{66666});
}

// Mean absolute change of the colour channels inside the normalised box [x0, x1) x [y0, y1).
double MeanChange(const PixelBuffer& before, const PixelBuffer& after, double x0, double y0,
                  double x1, double y1) {
  double sum = 0;
  int count = 0;
  for (int y = static_cast<int>(y0 * before.height()); y < y1 * before.height(); ++y) {
    for (int x = static_cast<int>(x0 * before.width()); x < x1 * before.width(); ++x) {
      for (int c = 0; c < 3; ++c) {
        const size_t at = static_cast<size_t>(y) * before.bytes_per_row() + 4 * x + c;
        sum += std::abs(before.data()[at] - after.data()[at]);
        ++count;
      }
    }
  }
  return count > 0 ? sum / count : 0;
}

// Three copies of the portrait side by side, each face about 6% of the picture's width. With a
// face count of four and the full-range detector, every face is tracked and beautified (skin,
// lips and V-line change the pixels of each face); the camera default tracks at most one.
TEST_F(FaceEffectGpuTest, FaceCountTracksAndBeautifiesEveryFace) {
  auto photo = tflite::DecodePngFile(testing::SamplePortraitPath());
  ASSERT_TRUE(photo.ok()) << photo.status();
  const std::vector<testing::Placement> places = {{0, 0, 512}, {512, 0, 512}, {1024, 0, 512}};
  auto group = testing::UploadRgbImage(*gpu_, testing::GroupPicture(*photo, 1536, 512, places));
  ASSERT_TRUE(group.ok()) << group.status();
  auto before = PixelBufferFromGpuBuffer(*group);
  ASSERT_TRUE(before.ok()) << before.status();
  // How many of the four faces the output changes.
  auto faces_changed = [&](const TestGraph& graph) {
    const auto outputs = const_cast<TestGraph&>(graph).Packets("output_video");
    auto after = PixelBufferFromGpuBuffer(outputs.back().Get<GpuBuffer>());
    EXPECT_TRUE(after.ok()) << after.status();
    int changed = 0;
    for (const testing::Placement& place : places) {
      // The portrait's face box, (0.35..0.53) x (0.16..0.34) of the photo.
      const double x0 = (place.x + 0.35 * place.side) / 1536,
                   x1 = (place.x + 0.53 * place.side) / 1536;
      const double y0 = (place.y + 0.16 * place.side) / 512,
                   y1 = (place.y + 0.34 * place.side) / 512;
      if (MeanChange(*before, *after, x0, y0, x1, y1) > 1.0) ++changed;
    }
    return changed;
  };

  auto every_face =
      Run({*group, *group}, {{"use_face_detection_input_source", MakePacket<bool>(false)},
                             {"num_faces", MakePacket<int>(4)},
                             {"full_range_face_detection", MakePacket<bool>(true)}});
  ASSERT_NE(every_face, nullptr);
  const auto geometries = every_face->Values<FaceGeometries>("multi_face_geometry");
  ASSERT_EQ(geometries.size(), 2u);
  EXPECT_EQ(geometries[0].size(), 3u);
  EXPECT_EQ(geometries[1].size(), 3u);
  EXPECT_EQ(faces_changed(*every_face), 3);

  auto camera_default =
      Run({*group, *group}, {{"use_face_detection_input_source", MakePacket<bool>(false)}},
          kFaceEffectsOnly);
  ASSERT_NE(camera_default, nullptr);
  for (const FaceGeometries& faces :
       camera_default->Values<FaceGeometries>("multi_face_geometry")) {
    EXPECT_LE(faces.size(), 1u);
  }
  EXPECT_LE(faces_changed(*camera_default), 1);
}

}  // namespace
}  // namespace mediapipe
