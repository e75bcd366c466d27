// ToImageCalculator: wraps a CPU or GPU image into an Image, so that the nodes after it take
// one type whatever the graph is fed with.
//
// Inputs (exactly one):
//   IMAGE (Image, ImageFrame or GpuBuffer, checked per packet)
//   IMAGE_CPU (ImageFrame)
//   IMAGE_GPU (GpuBuffer)
// Output:
//   IMAGE (Image): at the input timestamp. An Image input is passed on as it is; an ImageFrame
//   is shared with the input packet, not copied.
//
// Example:
//   node {
//     calculator: "ToImageCalculator"
//     input_stream: "IMAGE:image"
//     output_stream: "IMAGE:multi_backend_image"
//   }

#include <memory>
#include <string>

#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/formats/image.h"
#include "mediapipe/framework/formats/image_frame.h"
#include "mediapipe/gpu/gpu_buffer.h"

namespace mediapipe {
namespace {

constexpr char kImageTag[] = "IMAGE";
constexpr char kImageCpuTag[] = "IMAGE_CPU";
constexpr char kImageGpuTag[] = "IMAGE_GPU";

// An Image over the frame inside `packet`, which it keeps alive. Image never writes its
// pixels, so lending it the packet's const frame is safe.
Image ShareFrame(const Packet& packet) {
  auto owner = std::make_shared<Packet>(packet);
  auto* frame = const_cast<ImageFrame*>(&owner->Get<ImageFrame>());
  return Image(std::shared_ptr<ImageFrame>(std::move(owner), frame));
}

absl::StatusOr<Packet> ToImagePacket(const Packet& packet) {
  if (packet.ValidateAsType<Image>().ok()) return packet;
  if (packet.ValidateAsType<ImageFrame>().ok()) return MakePacket<Image>(ShareFrame(packet));
  MP_RETURN_IF_ERROR(packet.ValidateAsType<GpuBuffer>())
      << "IMAGE takes an Image, an ImageFrame or a GpuBuffer.";
  const GpuBuffer& buffer = packet.Get<GpuBuffer>();
  RET_CHECK(static_cast<bool>(buffer)) << "The GpuBuffer is empty.";
  return MakePacket<Image>(buffer);
}

}  // namespace

class ToImageCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK_EQ(cc->Inputs().HasTag(kImageTag) + cc->Inputs().HasTag(kImageCpuTag) +
                     cc->Inputs().HasTag(kImageGpuTag),
                 1)
        << "Exactly one of IMAGE, IMAGE_CPU and IMAGE_GPU must be connected.";
    RET_CHECK(cc->Outputs().HasTag(kImageTag)) << "The IMAGE output is required.";
    if (cc->Inputs().HasTag(kImageTag)) cc->Inputs().Tag(kImageTag).SetAny();
    if (cc->Inputs().HasTag(kImageCpuTag)) cc->Inputs().Tag(kImageCpuTag).Set<ImageFrame>();
    if (cc->Inputs().HasTag(kImageGpuTag)) cc->Inputs().Tag(kImageGpuTag).Set<GpuBuffer>();
    cc->Outputs().Tag(kImageTag).Set<Image>();
    cc->SetTimestampOffset(TimestampDiff(0));
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    for (const char* tag : {kImageTag, kImageCpuTag, kImageGpuTag}) {
      if (cc->Inputs().HasTag(tag)) input_tag_ = tag;
    }
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    const auto& input = cc->Inputs().Tag(input_tag_);
    if (input.IsEmpty()) return absl::OkStatus();
    MP_ASSIGN_OR_RETURN(Packet image, ToImagePacket(input.Value()));
    cc->Outputs().Tag(kImageTag).AddPacket(std::move(image).At(cc->InputTimestamp()));
    return absl::OkStatus();
  }

 private:
  std::string input_tag_;
};

REGISTER_CALCULATOR(ToImageCalculator);

}  // namespace mediapipe
