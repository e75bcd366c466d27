/*
 * Implements the Landmarks2TransformMatrix custom kernel. The factory checks the input and output
 * shapes and the parsed options once, and each Invoke then maps the landmarks straight to a
 * matrix. The matrix comes from three steps. First, find the rotation that brings the reference
 * line to the target angle. Second, take the bounding box of the subset in that rotated frame.
 * Third, compose centring, scaling, rotating and translating matrices so that a crop pixel lands
 * in landmark space.
 */
#include "mediapipe/util/tflite/landmarks_to_transform_matrix.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "absl/memory/memory.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/util/tflite/custom_op_options.h"

namespace mediapipe::tflite {
namespace {

using Matrix4 = std::array<float, 16>;  // row-major

// Row-major product a * b. Applied to a column vector, Multiply(A, B) applies B first.
Matrix4 Multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 c;
  for (int r = 0; r < 4; ++r) {
    for (int col = 0; col < 4; ++col) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[4 * r + k] * b[4 * k + col];
      c[4 * r + col] = sum;
    }
  }
  return c;
}

Matrix4 Translation(float x, float y) {
  return {1, 0, 0, x,  //
          0, 1, 0, y,  //
          0, 0, 1, 0,  //
          0, 0, 0, 1};
}

// Turns x and y counter-clockwise by angle; z and w pass through unchanged.
Matrix4 RotationZ(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return {c, -s, 0, 0,  //
          s, c,  0, 0,  //
          0, 0,  1, 0,  //
          0, 0,  0, 1};
}

Matrix4 Scale(float x, float y) {
  return {x, 0, 0, 0,  //
          0, y, 0, 0,  //
          0, 0, 1, 0,  //
          0, 0, 0, 1};
}

class LandmarksToTransformMatrixKernel : public CustomOpKernel {
 public:
  explicit LandmarksToTransformMatrixKernel(LandmarksToTransformMatrixOptions options,
                                            int num_landmarks)
      : options_(std::move(options)), num_landmarks_(num_landmarks) {}

  void Invoke(absl::Span<const float* const> inputs,
              absl::Span<float* const> outputs) const override {
    const Matrix4 m = LandmarksToTransformMatrix(
        options_, absl::MakeConstSpan(inputs[0], 3 * static_cast<size_t>(num_landmarks_)));
    // Writes 16 floats, matching the [1, 4, 4] output the factory checked.
    std::copy(m.begin(), m.end(), outputs[0]);
  }

 private:
  const LandmarksToTransformMatrixOptions options_;
  const int num_landmarks_;
};

absl::StatusOr<LandmarksToTransformMatrixOptions> ParseOptions(absl::Span<const uint8_t> bytes) {
  MP_ASSIGN_OR_RETURN(const flexbuffers::Map map, ReadOptionsMap(bytes));
  LandmarksToTransformMatrixOptions options;
  // Under FlexBuffers a missing scalar key reads as 0, which CheckOptions rejects for the sizes
  // and scales.
  options.subset_idxs = ReadIntVector(map["subset_idxs"]);
  options.left_rotation_idx = map["left_rotation_idx"].AsInt32();
  options.right_rotation_idx = map["right_rotation_idx"].AsInt32();
  options.target_rotation_radians = map["target_rotation_radians"].AsFloat();
  options.output_width = map["output_width"].AsInt32();
  options.output_height = map["output_height"].AsInt32();
  options.scale_x = map["scale_x"].AsFloat();
  options.scale_y = map["scale_y"].AsFloat();
  return options;
}

absl::Status CheckOptions(const LandmarksToTransformMatrixOptions& options, int num_landmarks) {
  // Every index must address one of the N landmarks, whose x value sits at 3 * index.
  auto in_range = [num_landmarks](int index) { return index >= 0 && index < num_landmarks; };
  if (!in_range(options.left_rotation_idx) || !in_range(options.right_rotation_idx)) {
    return absl::InvalidArgumentError("Landmarks2TransformMatrix: rotation index out of range.");
  }
  if (options.subset_idxs.empty() ||
      !std::all_of(options.subset_idxs.begin(), options.subset_idxs.end(), in_range)) {
    return absl::InvalidArgumentError(
        "Landmarks2TransformMatrix: subset_idxs is empty or out of range.");
  }
  if (options.output_width <= 0 || options.output_height <= 0) {
    return absl::InvalidArgumentError("Landmarks2TransformMatrix: output size is not positive.");
  }
  // Written as !(x > 0) so that NaN scales fail too.
  if (!(options.scale_x > 0) || !(options.scale_y > 0)) {
    return absl::InvalidArgumentError("Landmarks2TransformMatrix: scale is not positive.");
  }
  return absl::OkStatus();
}

}  // namespace

Matrix4 LandmarksToTransformMatrix(const LandmarksToTransformMatrixOptions& options,
                                   absl::Span<const float> landmarks) {
  auto point = [&](int index) {
    return std::make_pair(landmarks[3 * index], landmarks[3 * index + 1]);
  };
  const auto [ax, ay] = point(options.left_rotation_idx);
  const auto [bx, by] = point(options.right_rotation_idx);
  // rotation turns the left-to-right line onto the target angle. For example, points (0, 0) and
  // (0, 1) give atan2(1, 0) = pi/2, so a target of 0 turns the points by -pi/2.
  const float rotation = options.target_rotation_radians - std::atan2(by - ay, bx - ax);
  const float cos_r = std::cos(rotation), sin_r = std::sin(rotation);

  // Bounding box of the subset in the frame turned by `rotation`.
  float x_min = 0, x_max = 0, y_min = 0, y_max = 0;
  for (size_t i = 0; i < options.subset_idxs.size(); ++i) {
    const auto [x, y] = point(options.subset_idxs[i]);
    const float turned_x = cos_r * x - sin_r * y;
    const float turned_y = sin_r * x + cos_r * y;
    // The first point seeds the box, so the zero starting values never count.
    if (i == 0) {
      x_min = x_max = turned_x;
      y_min = y_max = turned_y;
    }
    x_min = std::min(x_min, turned_x);
    x_max = std::max(x_max, turned_x);
    y_min = std::min(y_min, turned_y);
    y_max = std::max(y_max, turned_y);
  }
  // The box centre, turned back into landmark space.
  const float mid_x = (x_min + x_max) / 2, mid_y = (y_min + y_max) / 2;
  // Turning by -rotation is the inverse turn, so the box centre returns to landmark coordinates.
  const float centre_x = cos_r * mid_x + sin_r * mid_y;
  const float centre_y = -sin_r * mid_x + cos_r * mid_y;

  // Box size per crop pixel, enlarged by the option. For example, a box 0.2 wide with scale_x 1.5
  // and output_width 64 gives 0.3 / 64 per pixel.
  const float scale_x = options.scale_x * (x_max - x_min) / options.output_width;
  const float scale_y = options.scale_y * (y_max - y_min) / options.output_height;
  // Read right to left on a crop pixel: subtract half the crop size, scale, turn back by
  // -rotation, then move to the box centre. So the crop pixel (w / 2, h / 2) lands on the centre.
  Matrix4 m = Multiply(Translation(centre_x, centre_y), RotationZ(-rotation));
  m = Multiply(m, Scale(scale_x, scale_y));
  return Multiply(m, Translation(-0.5f * options.output_width, -0.5f * options.output_height));
}

absl::StatusOr<std::unique_ptr<CustomOpKernel>> CreateLandmarksToTransformMatrix(
    const CustomOpContext& context) {
  if (context.input_shapes.size() != 1 || context.output_shapes.size() != 1) {
    return absl::InvalidArgumentError("Landmarks2TransformMatrix takes one input and one output.");
  }
  const std::vector<int>& in = context.input_shapes[0];
  // N is in[1], and each landmark holds x, y and z.
  if (in.size() != 3 || in[0] != 1 || in[2] != 3) {
    return absl::InvalidArgumentError("Landmarks2TransformMatrix: input must be [1, N, 3].");
  }
  MP_RETURN_IF_ERROR(
      CheckShape("Landmarks2TransformMatrix output", context.output_shapes[0], {1, 4, 4}));
  MP_ASSIGN_OR_RETURN(LandmarksToTransformMatrixOptions options, ParseOptions(context.options));
  // Indices are checked against this model's N here, so Invoke can index the landmarks directly.
  MP_RETURN_IF_ERROR(CheckOptions(options, in[1]));
  return std::make_unique<LandmarksToTransformMatrixKernel>(std::move(options), in[1]);
}

}  // namespace mediapipe::tflite
