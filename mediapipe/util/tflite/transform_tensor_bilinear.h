// File: mediapipe/util/tflite/transform_tensor_bilinear.h
//
// Custom operator "TransformTensorBilinear", version 2. Resamples a feature map [1, H, W, C]
// into [1, H_out, W_out, C] through a 4x4 matrix [1, 4, 4] (row-major) that maps output pixel
// edges to input pixel edges, with bilinear interpolation. An output pixel whose sampling point
// falls outside the input's pixel centres is zero in every channel (no border blending).

#ifndef MEDIAPIPE_UTIL_TFLITE_TRANSFORM_TENSOR_BILINEAR_H_
#define MEDIAPIPE_UTIL_TFLITE_TRANSFORM_TENSOR_BILINEAR_H_

#include <memory>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "mediapipe/util/tflite/op_resolver.h"

namespace mediapipe::tflite {

struct FeatureMapShape {
  int height = 0;
  int width = 0;
  int channels = 0;
};

// Fills `output` (out.height x out.width x channels) from `input` (in.height x in.width x
// channels) through `matrix`. Sampling points that are not finite count as outside.
void TransformTensorBilinear(absl::Span<const float> input, FeatureMapShape in, const float* matrix,
                             FeatureMapShape out, float* output);

// Kernel factory for the resolver: input [1, H, W, C], matrix [1, 4, 4], output
// [1, H_out, W_out, C] as declared in the model. The operator has no options that the CPU
// kernel reads.
absl::StatusOr<std::unique_ptr<CustomOpKernel>> CreateTransformTensorBilinear(
    const CustomOpContext& context);

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_TRANSFORM_TENSOR_BILINEAR_H_
