// File: mediapipe/calculators/tensor/image_to_tensor_converter_cpu.h
//
// ImageToTensorCalculator's conversion of CPU images, reproducing MediaPipe's OpenCV-based
// one: tensor pixel (i, j) samples the image at
//   corner + (i / width) * top edge + (j / height) * left edge
// of the ROI (image pixel centres at integer coordinates, no half-pixel shift), with sample
// positions rounded to 1/32 pixel, bilinear weights in fixed point and the result rounded to
// 8 bits before the value mapping.

#ifndef MEDIAPIPE_CALCULATORS_TENSOR_IMAGE_TO_TENSOR_CONVERTER_CPU_H_
#define MEDIAPIPE_CALCULATORS_TENSOR_IMAGE_TO_TENSOR_CONVERTER_CPU_H_

#include "absl/status/statusor.h"
#include "mediapipe/calculators/tensor/image_to_tensor_calculator.pb.h"
#include "mediapipe/calculators/tensor/image_to_tensor_utils.h"
#include "mediapipe/framework/formats/image_frame.h"
#include "mediapipe/framework/formats/tensor.h"

namespace mediapipe {

// A [1, height, width, C] tensor of `roi` in `frame`: C = 1 for GRAY8, otherwise 3 (RGB order;
// SRGBA and SBGRA drop alpha). Pixels outside the frame repeat its edge, or are 0 before the
// value mapping with BORDER_ZERO. InvalidArgument for other formats.
absl::StatusOr<Tensor> ConvertImageFrameToTensor(
    const ImageFrame& frame, const RotatedRect& roi, int width, int height,
    ImageToTensorCalculatorOptions::BorderMode border_mode, const OutputRange& range);

}  // namespace mediapipe

#endif  // MEDIAPIPE_CALCULATORS_TENSOR_IMAGE_TO_TENSOR_CONVERTER_CPU_H_
