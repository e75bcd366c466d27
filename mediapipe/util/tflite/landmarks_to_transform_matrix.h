// File: mediapipe/util/tflite/landmarks_to_transform_matrix.h
//
// Custom operator "Landmarks2TransformMatrix", version 2. From landmarks [1, N, 3] (x, y, z; z
// unused) it computes the 4x4 matrix, row-major in a [1, 4, 4] tensor, that maps a pixel of an
// output_width x output_height crop (edge space: 0..output_width across) into landmark space.
// The crop frames the points of `subset_idxs`, turned so that the line from landmark
// `left_rotation_idx` to `right_rotation_idx` lies at `target_rotation_radians`, and enlarged by
// (scale_x, scale_y) about its centre. The attention landmark model uses it to cut the lips and
// eye regions out of a feature map.

#ifndef MEDIAPIPE_UTIL_TFLITE_LANDMARKS_TO_TRANSFORM_MATRIX_H_
#define MEDIAPIPE_UTIL_TFLITE_LANDMARKS_TO_TRANSFORM_MATRIX_H_

#include <array>
#include <memory>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "mediapipe/util/tflite/op_resolver.h"

namespace mediapipe::tflite {

struct LandmarksToTransformMatrixOptions {
  // Landmarks whose bounding box (in the turned frame) is the crop. The operator's options
  // list them as pairs; as a set of points the pairing does not matter.
  std::vector<int> subset_idxs;
  int left_rotation_idx = 0;
  int right_rotation_idx = 0;
  float target_rotation_radians = 0;
  int output_width = 0;
  int output_height = 0;
  float scale_x = 0;
  float scale_y = 0;
};

// Computes the matrix from `landmarks` (N x 3 floats). REQUIRES: every index in `options` is in
// [0, N) and `subset_idxs` is not empty (the kernel's factory checks both).
std::array<float, 16> LandmarksToTransformMatrix(const LandmarksToTransformMatrixOptions& options,
                                                 absl::Span<const float> landmarks);

// Kernel factory for the resolver. Beyond the operator's own checks (positive sizes and scales,
// non-negative indices) it rejects indices >= N and an empty subset, which the reference kernel
// would read out of bounds.
absl::StatusOr<std::unique_ptr<CustomOpKernel>> CreateLandmarksToTransformMatrix(
    const CustomOpContext& context);

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_LANDMARKS_TO_TRANSFORM_MATRIX_H_
