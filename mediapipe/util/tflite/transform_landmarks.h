// File: mediapipe/util/tflite/transform_landmarks.h
//
// Custom operator "TransformLandmarks", version 2. Maps points [1, N, D] (D = 2 or 3) through
// the affine part of a 4x4 matrix [1, 4, 4] (row-major): x' = a0 x + a1 y + a3,
// y' = a4 x + a5 y + a7; z, when present, is copied. Unlike TransformTensorBilinear there is no
// half-pixel shift.

#ifndef MEDIAPIPE_UTIL_TFLITE_TRANSFORM_LANDMARKS_H_
#define MEDIAPIPE_UTIL_TFLITE_TRANSFORM_LANDMARKS_H_

#include <memory>

#include "absl/status/statusor.h"
#include "mediapipe/util/tflite/op_resolver.h"

namespace mediapipe::tflite {

// Transforms `num_points` points of `dimensions` floats each from `input` into `output`.
void TransformLandmarks(const float* input, int num_points, int dimensions, const float* matrix,
                        float* output);

// Kernel factory for the resolver: points [1, N, D], matrix [1, 4, 4], output shaped as the
// points. The operator has no options.
absl::StatusOr<std::unique_ptr<CustomOpKernel>> CreateTransformLandmarks(
    const CustomOpContext& context);

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_TRANSFORM_LANDMARKS_H_
