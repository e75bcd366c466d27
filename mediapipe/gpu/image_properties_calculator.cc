// ImagePropertiesCalculator: the size of each image of a stream.
//
// Inputs, exactly one of:
//   IMAGE (ImageFrame, Image or GpuBuffer), IMAGE_CPU (ImageFrame) or IMAGE_GPU (GpuBuffer):
//   the image. Another packet type on IMAGE fails the run with InvalidArgument.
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
#include "mediapipe/framework/formats/image.h"
#include "mediapipe/framework/formats/image_frame.h"
#include "mediapipe/gpu/gpu_buffer.h"

namespace mediapipe {
namespace {

constexpr char kImageTag[] = "IMAGE";
constexpr char kCpuImageTag[] = "IMAGE_CPU";
constexpr char kGpuImageTag[] = "IMAGE_GPU";
constexpr char kSizeTag[] = "SIZE";

// (width, height).
using ImageSize = std::pair<int, int>;

}  // namespace

class ImagePropertiesCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    const int image_inputs = cc->Inputs().HasTag(kImageTag) + cc->Inputs().HasTag(kCpuImageTag) +
                             cc->Inputs().HasTag(kGpuImageTag);
    RET_CHECK_EQ(image_inputs, 1) << "Exactly one of IMAGE, IMAGE_CPU and IMAGE_GPU must be "
                                     "connected.";
    // One of two types, checked per packet in Process.
    if (cc->Inputs().HasTag(kImageTag)) cc->Inputs().Tag(kImageTag).SetAny();
    if (cc->Inputs().HasTag(kCpuImageTag)) cc->Inputs().Tag(kCpuImageTag).Set<ImageFrame>();
    if (cc->Inputs().HasTag(kGpuImageTag)) cc->Inputs().Tag(kGpuImageTag).Set<GpuBuffer>();
    RET_CHECK(cc->Outputs().HasTag(kSizeTag)) << "The SIZE output is required.";
    cc->Outputs().Tag(kSizeTag).Set<ImageSize>();
    cc->SetTimestampOffset(TimestampDiff(0));
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    const char* tag = cc->Inputs().HasTag(kImageTag)      ? kImageTag
                      : cc->Inputs().HasTag(kCpuImageTag) ? kCpuImageTag
                                                          : kGpuImageTag;
    const Packet& image = cc->Inputs().Tag(tag).Value();
    if (image.IsEmpty()) return absl::OkStatus();  // no image at this timestamp
    MP_ASSIGN_OR_RETURN(const ImageSize size, SizeOf(image));
    cc->Outputs().Tag(kSizeTag).AddPacket(MakePacket<ImageSize>(size).At(cc->InputTimestamp()));
    return absl::OkStatus();
  }

 private:
  static absl::StatusOr<ImageSize> SizeOf(const Packet& image) {
    if (image.ValidateAsType<GpuBuffer>().ok()) {
      const auto& buffer = image.Get<GpuBuffer>();
      return ImageSize{buffer.width(), buffer.height()};
    }
    if (image.ValidateAsType<Image>().ok()) {
      const auto& multi_backend_image = image.Get<Image>();
      return ImageSize{multi_backend_image.width(), multi_backend_image.height()};
    }
    MP_RETURN_IF_ERROR(image.ValidateAsType<ImageFrame>())
        << "IMAGE takes an ImageFrame, an Image or a GpuBuffer.";
    const auto& frame = image.Get<ImageFrame>();
    return ImageSize{frame.Width(), frame.Height()};
  }
};

REGISTER_CALCULATOR(ImagePropertiesCalculator);

}  // namespace mediapipe
