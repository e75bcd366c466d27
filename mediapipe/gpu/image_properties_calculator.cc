// ImagePropertiesCalculator: the size of each image of a stream.
//
// Inputs, exactly one of:
//   IMAGE (ImageFrame), IMAGE_CPU (ImageFrame) or IMAGE_GPU (GpuBuffer): the image.
// Output:
//   SIZE (std::pair<int, int>): (width, height) of the image, at the image's timestamp.
//
// Example:
//   node {
//     calculator: "ImagePropertiesCalculator"
//     input_stream: "IMAGE_GPU:input_image"
//     output_stream: "SIZE:input_image_size"
//   }

#include <utility>

#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/formats/image_frame.h"
#include "mediapipe/gpu/gpu_buffer.h"

namespace mediapipe {
namespace {

constexpr char kImageTag[] = "IMAGE";
constexpr char kCpuImageTag[] = "IMAGE_CPU";
constexpr char kGpuImageTag[] = "IMAGE_GPU";
constexpr char kSizeTag[] = "SIZE";

}  // namespace

class ImagePropertiesCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    const int image_inputs = cc->Inputs().HasTag(kImageTag) + cc->Inputs().HasTag(kCpuImageTag) +
                             cc->Inputs().HasTag(kGpuImageTag);
    RET_CHECK_EQ(image_inputs, 1) << "Exactly one of IMAGE, IMAGE_CPU and IMAGE_GPU must be "
                                     "connected.";
    if (cc->Inputs().HasTag(kImageTag)) cc->Inputs().Tag(kImageTag).Set<ImageFrame>();
    if (cc->Inputs().HasTag(kCpuImageTag)) cc->Inputs().Tag(kCpuImageTag).Set<ImageFrame>();
    if (cc->Inputs().HasTag(kGpuImageTag)) cc->Inputs().Tag(kGpuImageTag).Set<GpuBuffer>();
    RET_CHECK(cc->Outputs().HasTag(kSizeTag)) << "The SIZE output is required.";
    cc->Outputs().Tag(kSizeTag).Set<std::pair<int, int>>();
    cc->SetTimestampOffset(TimestampDiff(0));
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    std::pair<int, int> size;
    if (cc->Inputs().HasTag(kGpuImageTag)) {
      const InputStreamShard& input = cc->Inputs().Tag(kGpuImageTag);
      if (input.IsEmpty()) return absl::OkStatus();  // no image at this timestamp
      const auto& buffer = input.Get<GpuBuffer>();
      size = {buffer.width(), buffer.height()};
    } else {
      const InputStreamShard& input =
          cc->Inputs().Tag(cc->Inputs().HasTag(kImageTag) ? kImageTag : kCpuImageTag);
      if (input.IsEmpty()) return absl::OkStatus();
      const auto& frame = input.Get<ImageFrame>();
      size = {frame.Width(), frame.Height()};
    }
    cc->Outputs().Tag(kSizeTag).AddPacket(
        MakePacket<std::pair<int, int>>(size).At(cc->InputTimestamp()));
    return absl::OkStatus();
  }
};

REGISTER_CALCULATOR(ImagePropertiesCalculator);

}  // namespace mediapipe
