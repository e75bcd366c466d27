// ImageToTensorCalculator: crops a rotated region of an image, scales it to the tensor's size
// and maps its values to the model's input range.
//
// Inputs, exactly one image:
//   IMAGE (Image or ImageFrame): a CPU or GPU image. A GPU image needs the graph's GPU service.
//   IMAGE_GPU (GpuBuffer): a GPU frame; the node then requires the GPU service.
//   NORM_RECT (NormalizedRect, optional): the region, in fractions of the image size, rotated
//     clockwise. Without this input the region is the whole image. When connected, a timestamp
//     without a rect, or with a rect of zero width and height, gives no output.
// Outputs:
//   TENSORS (std::vector<Tensor>, one tensor) or TENSOR (Tensor): [1, height, width, C], C = 1
//     for a GRAY8 image on the CPU, else 3 (RGB).
//   MATRIX (std::array<float, 16>, optional): row-major; maps tensor-normalised coordinates to
//     image-normalised ones.
//   LETTERBOX_PADDING (std::array<float, 4>, optional): [left, top, right, bottom] fractions
//     of the tensor that keep_aspect_ratio left outside the region.
// Options: ImageToTensorCalculatorOptions. output_tensor_width/height (both, or neither for the
//   image's size); keep_aspect_ratio; the value range (required): float32, int8 or uint8;
//   border_mode (ZERO, or the edge repeats); gpu_origin (TOP_LEFT: a GPU frame's first row is
//   the image's top).
//
// CPU images are converted as MediaPipe's OpenCV path does (image_to_tensor_converter_cpu.h);
// GPU images on the GL thread, reading back only the tensor-sized crop
// (image_to_tensor_converter_gl.h).
//
// Example (the face detector's input):
//   node {
//     calculator: "ImageToTensorCalculator"
//     input_stream: "IMAGE:image"
//     output_stream: "TENSORS:input_tensors"
//     output_stream: "MATRIX:transform_matrix"
//     options: {
//       [mediapipe.ImageToTensorCalculatorOptions.ext] {
//         output_tensor_width: 128 output_tensor_height: 128 keep_aspect_ratio: true
//         output_tensor_float_range { min: -1.0 max: 1.0 }
//         border_mode: BORDER_ZERO gpu_origin: TOP_LEFT
//       }
//     }
//   }

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "mediapipe/calculators/tensor/image_to_tensor_calculator.pb.h"
#include "mediapipe/calculators/tensor/image_to_tensor_converter_cpu.h"
#include "mediapipe/calculators/tensor/image_to_tensor_converter_gl.h"
#include "mediapipe/calculators/tensor/image_to_tensor_utils.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/formats/image.h"
#include "mediapipe/framework/formats/image_frame.h"
#include "mediapipe/framework/formats/rect.pb.h"
#include "mediapipe/framework/formats/tensor.h"
#include "mediapipe/gpu/gl_calculator_helper.h"
#include "mediapipe/gpu/gpu_buffer.h"
#include "mediapipe/gpu/gpu_service.h"

namespace mediapipe {
namespace {

constexpr char kImageTag[] = "IMAGE";
constexpr char kImageGpuTag[] = "IMAGE_GPU";
constexpr char kNormRectTag[] = "NORM_RECT";
constexpr char kTensorsTag[] = "TENSORS";
constexpr char kTensorTag[] = "TENSOR";
constexpr char kMatrixTag[] = "MATRIX";
constexpr char kLetterboxPaddingTag[] = "LETTERBOX_PADDING";

using Options = ImageToTensorCalculatorOptions;
using LetterboxPadding = std::array<float, 4>;

// The image of one timestamp: either CPU pixels or a GPU frame.
struct InputImage {
  std::shared_ptr<const ImageFrame> frame;
  GpuBuffer gpu_buffer;
  int width() const { return frame ? frame->Width() : gpu_buffer.width(); }
  int height() const { return frame ? frame->Height() : gpu_buffer.height(); }
};

absl::StatusOr<InputImage> ReadImage(const Packet& packet) {
  if (packet.ValidateAsType<GpuBuffer>().ok()) return InputImage{nullptr, packet.Get<GpuBuffer>()};
  if (packet.ValidateAsType<Image>().ok()) {
    const Image& image = packet.Get<Image>();
    if (image.UsesGpu()) return InputImage{nullptr, image.GetGpuBuffer()};
    std::shared_ptr<const ImageFrame> frame = image.GetImageFrameSharedPtr();
    RET_CHECK(frame != nullptr) << "The image has no pixels.";
    return InputImage{std::move(frame), nullptr};
  }
  MP_RETURN_IF_ERROR(packet.ValidateAsType<ImageFrame>())
      << "IMAGE takes an Image or an ImageFrame.";
  // Not owned: the packet keeps the frame alive for the whole Process call.
  return InputImage{
      std::shared_ptr<const ImageFrame>(std::shared_ptr<void>(), &packet.Get<ImageFrame>()),
      nullptr};
}

}  // namespace

class ImageToTensorCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK_EQ(cc->Inputs().HasTag(kImageTag) + cc->Inputs().HasTag(kImageGpuTag), 1)
        << "Exactly one of IMAGE and IMAGE_GPU must be connected.";
    RET_CHECK(cc->Outputs().HasTag(kTensorsTag) || cc->Outputs().HasTag(kTensorTag))
        << "A TENSORS or TENSOR output is required.";
    const auto& options = cc->Options<Options>();
    MP_RETURN_IF_ERROR(GetOutputRange(options).status());
    RET_CHECK_EQ(options.has_output_tensor_width(), options.has_output_tensor_height())
        << "Set both output_tensor_width and output_tensor_height, or neither.";
    if (options.has_output_tensor_width()) {
      RET_CHECK(options.output_tensor_width() > 0 && options.output_tensor_height() > 0);
    }
    if (cc->Inputs().HasTag(kImageTag)) {
      cc->Inputs().Tag(kImageTag).SetAny();  // Image or ImageFrame, checked per packet
      cc->UseService(kGpuService).Optional();
    } else {
      cc->Inputs().Tag(kImageGpuTag).Set<GpuBuffer>();
      MP_RETURN_IF_ERROR(GlCalculatorHelper::UpdateContract(cc));
    }
    if (cc->Inputs().HasTag(kNormRectTag)) cc->Inputs().Tag(kNormRectTag).Set<NormalizedRect>();
    if (cc->Outputs().HasTag(kTensorsTag))
      cc->Outputs().Tag(kTensorsTag).Set<std::vector<Tensor>>();
    if (cc->Outputs().HasTag(kTensorTag)) cc->Outputs().Tag(kTensorTag).Set<Tensor>();
    if (cc->Outputs().HasTag(kMatrixTag))
      cc->Outputs().Tag(kMatrixTag).Set<std::array<float, 16>>();
    if (cc->Outputs().HasTag(kLetterboxPaddingTag)) {
      cc->Outputs().Tag(kLetterboxPaddingTag).Set<LetterboxPadding>();
    }
    cc->SetTimestampOffset(TimestampDiff(0));
    return absl::OkStatus();
  }

  ~ImageToTensorCalculator() override {
    // GL objects die in the GL context; a helper that never opened runs nothing.
    helper_.RunInGlContext([this] { gl_converter_.reset(); });
  }

  absl::Status Open(CalculatorContext* cc) override {
    MP_ASSIGN_OR_RETURN(range_, GetOutputRange(cc->Options<Options>()));
    if (cc->Inputs().HasTag(kImageGpuTag) || cc->Service(kGpuService).IsAvailable()) {
      MP_RETURN_IF_ERROR(helper_.Open(cc));
    }
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    const char* image_tag = cc->Inputs().HasTag(kImageTag) ? kImageTag : kImageGpuTag;
    const Packet& packet = cc->Inputs().Tag(image_tag).Value();
    if (packet.IsEmpty()) return absl::OkStatus();
    std::optional<NormalizedRect> norm_rect;
    if (cc->Inputs().HasTag(kNormRectTag)) {
      const auto& rect = cc->Inputs().Tag(kNormRectTag);
      if (rect.IsEmpty()) return absl::OkStatus();  // no region at this timestamp
      norm_rect = rect.Get<NormalizedRect>();
      // Some graphs send an all-zero rect to mean "no region".
      if (norm_rect->width() == 0 && norm_rect->height() == 0) return absl::OkStatus();
    }
    MP_ASSIGN_OR_RETURN(const InputImage image, ReadImage(packet));
    const Options& options = cc->Options<Options>();
    const int width =
        options.has_output_tensor_width() ? options.output_tensor_width() : image.width();
    const int height =
        options.has_output_tensor_height() ? options.output_tensor_height() : image.height();
    RotatedRect roi = GetRoi(image.width(), image.height(), norm_rect);
    MP_ASSIGN_OR_RETURN(const LetterboxPadding padding,
                        PadRoi(width, height, options.keep_aspect_ratio(), &roi));
    MP_ASSIGN_OR_RETURN(Tensor tensor, Convert(image, roi, width, height, options));

    const Timestamp timestamp = cc->InputTimestamp();
    if (cc->Outputs().HasTag(kMatrixTag)) {
      cc->Outputs()
          .Tag(kMatrixTag)
          .AddPacket(MakePacket<std::array<float, 16>>(
                         GetRotatedSubRectToRectTransformMatrix(roi, image.width(), image.height(),
                                                                /*flip_horizontally=*/false))
                         .At(timestamp));
    }
    if (cc->Outputs().HasTag(kLetterboxPaddingTag)) {
      cc->Outputs()
          .Tag(kLetterboxPaddingTag)
          .AddPacket(MakePacket<LetterboxPadding>(padding).At(timestamp));
    }
    if (cc->Outputs().HasTag(kTensorTag)) {
      const bool both = cc->Outputs().HasTag(kTensorsTag);
      cc->Outputs()
          .Tag(kTensorTag)
          .AddPacket((both ? MakePacket<Tensor>(tensor) : MakePacket<Tensor>(std::move(tensor)))
                         .At(timestamp));
      if (!both) return absl::OkStatus();
    }
    auto tensors = std::make_unique<std::vector<Tensor>>();
    tensors->push_back(std::move(tensor));
    cc->Outputs().Tag(kTensorsTag).Add(tensors.release(), timestamp);
    return absl::OkStatus();
  }

 private:
  absl::StatusOr<Tensor> Convert(const InputImage& image, const RotatedRect& roi, int width,
                                 int height, const Options& options) {
    if (image.frame != nullptr) {
      return ConvertImageFrameToTensor(*image.frame, roi, width, height, options.border_mode(),
                                       range_);
    }
    RET_CHECK(helper_.Initialized())
        << "A GPU image needs the GPU service, which this graph does not provide.";
    absl::StatusOr<Tensor> tensor = absl::InternalError("The GL context did not run.");
    MP_RETURN_IF_ERROR(helper_.RunInGlContext([&]() -> absl::Status {
      if (gl_converter_ == nullptr) {
        MP_ASSIGN_OR_RETURN(gl_converter_, ImageToTensorGlConverter::Create(
                                               options.border_mode() == Options::BORDER_ZERO,
                                               options.gpu_origin() != GpuOrigin::TOP_LEFT));
      }
      tensor = gl_converter_->Convert(helper_, image.gpu_buffer, roi, width, height, range_);
      return absl::OkStatus();
    }));
    return tensor;
  }

  OutputRange range_;
  // Declared before the converter: the destructor uses it to reach the GL context.
  GlCalculatorHelper helper_;
  std::unique_ptr<ImageToTensorGlConverter> gl_converter_;  // made on the first GPU frame
};
REGISTER_CALCULATOR(ImageToTensorCalculator);

}  // namespace mediapipe
