/*
 * Drives ImagePropertiesCalculator through small graphs and checks the SIZE packets it emits.
 * PropertiesGraph wires one graph input to the calculator under a chosen tag. RunSizes feeds
 * packets at timestamps 0, 1, ... and collects (timestamp, size) pairs. The tests cover CPU
 * frames, Images and GpuBuffers, and the GPU case hands one GpuResources to the graph through
 * kGpuService. Two more tests check the InvalidArgument for a wrong packet type and the contract
 * failure when two image inputs are connected.
 */
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/substitute.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/formats/image.h"
#include "mediapipe/framework/formats/image_frame.h"
#include "mediapipe/framework/port/parse_text_proto.h"
#include "mediapipe/gpu/gpu_buffer_transfer.h"
#include "mediapipe/gpu/gpu_resources.h"
#include "mediapipe/gpu/gpu_service.h"

namespace mediapipe {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Size = std::pair<int, int>;

CalculatorGraphConfig PropertiesGraph(const std::string& input_tag) {
  // $0 becomes the input tag, so the same graph serves IMAGE, IMAGE_CPU and IMAGE_GPU.
  return ParseTextProtoOrDie<CalculatorGraphConfig>(absl::Substitute(R"(
    input_stream: "image"
    node {
      calculator: "ImagePropertiesCalculator"
      input_stream: "$0:image"
      output_stream: "SIZE:size"
    }
  )",
                                                                     input_tag));
}

// Runs `images` (packets at timestamps 0, 1, ...) through the graph and returns the sizes.
std::vector<std::pair<int64_t, Size>> RunSizes(const CalculatorGraphConfig& config,
                                               std::vector<Packet> images,
                                               std::shared_ptr<GpuResources> resources = nullptr) {
  std::vector<std::pair<int64_t, Size>> sizes;
  CalculatorGraph graph;
  absl::Status initialized = graph.Initialize(config);
  // EXPECT rather than ASSERT throughout, because fatal gtest assertions work only in void
  // functions and this helper returns a value. A failure is recorded and the run goes on.
  EXPECT_TRUE(initialized.ok()) << initialized;
  if (resources) {
    // Set between Initialize and StartRun when given; the GPU test passes the resources whose
    // context made its buffer.
    EXPECT_TRUE(graph.SetServiceObject(kGpuService, resources).ok());
  }
  EXPECT_TRUE(graph
                  .ObserveOutputStream("size",
                                       [&](const Packet& p) {
                                         sizes.emplace_back(p.Timestamp().Value(), p.Get<Size>());
                                         return absl::OkStatus();
                                       })
                  .ok());
  EXPECT_TRUE(graph.StartRun({}).ok());
  for (size_t i = 0; i < images.size(); ++i) {
    // Each packet's index is its timestamp, so the first size comes at 0.
    EXPECT_TRUE(graph.AddPacketToInputStream("image", images[i].At(Timestamp(i))).ok());
  }
  EXPECT_TRUE(graph.CloseAllInputStreams().ok());
  EXPECT_TRUE(graph.WaitUntilDone().ok());
  return sizes;
}

TEST(ImagePropertiesCalculatorTest, GivesTheSizeOfCpuImages) {
  for (const char* tag : {"IMAGE", "IMAGE_CPU"}) {
    // SRGB and GRAY8 frames of 7 x 3 and 1 x 9 must yield those sizes at timestamps 0 and 1, under
    // both tags that take ImageFrame.
    EXPECT_THAT(RunSizes(PropertiesGraph(tag), {MakePacket<ImageFrame>(ImageFormat::SRGB, 7, 3),
                                                MakePacket<ImageFrame>(ImageFormat::GRAY8, 1, 9)}),
                ElementsAre(std::pair{0, Size{7, 3}}, std::pair{1, Size{1, 9}}))
        << tag;
  }
}

TEST(ImagePropertiesCalculatorTest, GivesTheSizeOfImagesOnTheImageInput) {
  EXPECT_THAT(RunSizes(PropertiesGraph("IMAGE"),
                       {MakePacket<Image>(std::make_shared<ImageFrame>(ImageFormat::SRGBA, 4, 6))}),
              ElementsAre(std::pair{0, Size{4, 6}}));
}

TEST(ImagePropertiesCalculatorTest, RefusesOtherPacketTypesOnTheImageInput) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(PropertiesGraph("IMAGE")).ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  // IMAGE is declared SetAny, so an int passes the graph's type check. It fails only in Process,
  // and that failure surfaces as the status of WaitUntilDone.
  ASSERT_TRUE(graph.AddPacketToInputStream("image", MakePacket<int>(3).At(Timestamp(0))).ok());
  ASSERT_TRUE(graph.CloseAllInputStreams().ok());
  absl::Status status = graph.WaitUntilDone();
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(status.message(), HasSubstr("IMAGE takes an ImageFrame, an Image or a GpuBuffer."));
}

TEST(ImagePropertiesCalculatorTest, GivesTheSizeOfGpuImages) {
  absl::StatusOr<std::shared_ptr<GpuResources>> resources = GpuResources::Create();
  ASSERT_TRUE(resources.ok()) << resources.status();
  // 40 zeroed bytes: 5 x 2 pixels of four bytes each, with a pitch of 5 x 4 = 20.
  const uint8_t pixels[5 * 2 * 4] = {};
  absl::StatusOr<GpuBuffer> buffer =
      UploadToGpuBuffer(*(*resources)->gl_context(), {pixels, 5, 2, 20, GpuBufferFormat::kBGRA32},
                        GpuBufferFormat::kBGRA32);
  ASSERT_TRUE(buffer.ok()) << buffer.status();

  // The same buffer, bare on IMAGE_GPU and wrapped in an Image on IMAGE, must report 5 x 2 either
  // way.
  EXPECT_THAT(RunSizes(PropertiesGraph("IMAGE_GPU"), {MakePacket<GpuBuffer>(*buffer)}, *resources),
              ElementsAre(std::pair{0, Size{5, 2}}));
  EXPECT_THAT(RunSizes(PropertiesGraph("IMAGE"), {MakePacket<Image>(*buffer)}, *resources),
              ElementsAre(std::pair{0, Size{5, 2}}));
}

TEST(ImagePropertiesCalculatorTest, NeedsExactlyOneImageInput) {
  CalculatorGraph graph;
  // GetContract counts two connected image inputs, so Initialize fails before any packet flows.
  absl::Status status = graph.Initialize(ParseTextProtoOrDie<CalculatorGraphConfig>(R"pb(
    input_stream: "a"
    input_stream: "b"
    node {
      calculator: "ImagePropertiesCalculator"
      input_stream: "IMAGE:a"
      input_stream: "IMAGE_GPU:b"
      output_stream: "SIZE:size"
    }
  )pb"));
  EXPECT_THAT(status.message(), HasSubstr("Exactly one of IMAGE, IMAGE_CPU and IMAGE_GPU"));
}

}  // namespace
}  // namespace mediapipe
