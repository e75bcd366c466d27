/*
 * Implements the TransformLandmarks custom operator. CreateTransformLandmarks checks the shapes
 * the resolver passes and builds a kernel that holds N and D. That kernel's Invoke hands the
 * points, the matrix and the output buffer to TransformLandmarks.
 */
#include "mediapipe/util/tflite/transform_landmarks.h"

#include <vector>

#include "absl/status/status.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/util/tflite/custom_op_options.h"

namespace mediapipe::tflite {
namespace {

class TransformLandmarksKernel : public CustomOpKernel {
 public:
  TransformLandmarksKernel(int num_points, int dimensions)
      : num_points_(num_points), dimensions_(dimensions) {}

  void Invoke(absl::Span<const float* const> inputs,
              absl::Span<float* const> outputs) const override {
    // inputs[0] is the points and inputs[1] the matrix, in the order the factory validated them.
    TransformLandmarks(inputs[0], num_points_, dimensions_, inputs[1], outputs[0]);
  }

 private:
  const int num_points_;
  const int dimensions_;
};

}  // namespace

void TransformLandmarks(const float* input, int num_points, int dimensions, const float* matrix,
                        float* output) {
  for (int i = 0; i < num_points; ++i) {
    const float* p = input + i * dimensions;
    float* q = output + i * dimensions;
    // Only elements 0, 1, 3, 4, 5 and 7 of the row-major matrix are read. Example: a0 = 2, a3 =
    // 10, a5 = 1 and all other read elements 0 map (1, 4) to (12, 4).
    const float x = p[0], y = p[1];
    q[0] = matrix[0] * x + matrix[1] * y + matrix[3];
    q[1] = matrix[4] * x + matrix[5] * y + matrix[7];
    if (dimensions == 3) q[2] = p[2];
  }
}

absl::StatusOr<std::unique_ptr<CustomOpKernel>> CreateTransformLandmarks(
    const CustomOpContext& context) {
  if (context.input_shapes.size() != 2 || context.output_shapes.size() != 1) {
    return absl::InvalidArgumentError("TransformLandmarks takes two inputs and one output.");
  }
  const std::vector<int>& points = context.input_shapes[0];
  // All shape checks run once at kernel creation, so Invoke can index the buffers without checking
  // them.
  if (points.size() != 3 || points[0] != 1 || (points[2] != 2 && points[2] != 3)) {
    return absl::InvalidArgumentError("TransformLandmarks: points must be [1, N, 2 or 3].");
  }
  if (context.output_shapes[0] != points) {
    return absl::InvalidArgumentError("TransformLandmarks: output must be shaped as the points.");
  }
  MP_RETURN_IF_ERROR(CheckShape("TransformLandmarks matrix", context.input_shapes[1], {1, 4, 4}));
  return std::make_unique<TransformLandmarksKernel>(points[1], points[2]);
}

}  // namespace mediapipe::tflite
