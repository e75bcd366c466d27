/*
 * Implements the TransformTensorBilinear custom operator. The factory checks the declared shapes
 * once and stores the input and output height, width and channels in a kernel. Each Invoke wraps
 * the input pointer in a span of H*W*C floats and calls TransformTensorBilinear. That function
 * maps each output pixel index through the matrix to an input position and blends the four
 * surrounding input pixels.
 */
#include "mediapipe/util/tflite/transform_tensor_bilinear.h"

#include <cmath>
#include <vector>

#include "absl/status/status.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/util/tflite/custom_op_options.h"

namespace mediapipe::tflite {
namespace {

class TransformTensorBilinearKernel : public CustomOpKernel {
 public:
  TransformTensorBilinearKernel(FeatureMapShape in, FeatureMapShape out) : in_(in), out_(out) {}

  void Invoke(absl::Span<const float* const> inputs,
              absl::Span<float* const> outputs) const override {
    const size_t input_size = static_cast<size_t>(in_.height) * in_.width * in_.channels;
    TransformTensorBilinear(absl::MakeConstSpan(inputs[0], input_size), in_, inputs[1], out_,
                            outputs[0]);
  }

 private:
  const FeatureMapShape in_;
  const FeatureMapShape out_;
};

}  // namespace

void TransformTensorBilinear(absl::Span<const float> input, FeatureMapShape in, const float* matrix,
                             FeatureMapShape out, float* output) {
  const float a0 = matrix[0], a1 = matrix[1], a3 = matrix[3];
  const float a4 = matrix[4], a5 = matrix[5], a7 = matrix[7];
  // The matrix maps pixel edges; shift by half a pixel on both sides to sample at centres.
  const float shift_x = a3 + 0.5 * a0 + 0.5 * a1 - 0.5;
  // Example: a0 = 2 with no translation, as for a halving scale, gives shift_x = 0.5, so output
  // column 0 samples x = 0.5, halfway between input columns 0 and 1. With the identity matrix the
  // shift is 0.
  const float shift_y = a7 + 0.5 * a4 + 0.5 * a5 - 0.5;
  const int channels = in.channels;
  auto pixel = [&](int y, int x) -> const float* {
    if (y >= in.height || x >= in.width) return nullptr;  // only at the last row or column
    return input.data() + (static_cast<size_t>(y) * in.width + x) * channels;
  };
  for (int out_y = 0; out_y < out.height; ++out_y) {
    for (int out_x = 0; out_x < out.width; ++out_x) {
      float* dst = output + (static_cast<size_t>(out_y) * out.width + out_x) * channels;
      const float x = a0 * out_x + a1 * out_y + shift_x;
      const float y = a4 * out_x + a5 * out_y + shift_y;
      // Written so that NaN counts as outside.
      if (!(x >= 0 && x <= in.width - 1 && y >= 0 && y <= in.height - 1)) {
        std::fill(dst, dst + channels, 0.0f);
        continue;
      }
      // Accepted positions run from 0 to the last pixel centre, so floor yields x0 in [0, in.width
      // - 1] and y0 in [0, in.height - 1].
      const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
      const float fx = x - x0, fy = y - y0;
      // At exactly x == in.width - 1, x0 + 1 is one past the edge and pixel() returns null. That
      // neighbour is read as 0, but its weight fx is 0, so it does not change the result. The same
      // holds for the last row.
      const float* p00 = pixel(y0, x0);
      const float* p01 = pixel(y0, x0 + 1);
      const float* p10 = pixel(y0 + 1, x0);
      const float* p11 = pixel(y0 + 1, x0 + 1);
      for (int c = 0; c < channels; ++c) {
        // p00 is always non-null because the bounds check above keeps (x0, y0) inside the input.
        const float v00 = p00[c], v01 = p01 ? p01[c] : 0, v10 = p10 ? p10[c] : 0,
                    v11 = p11 ? p11[c] : 0;
        // Weights in double, each row rounded to float, as the reference kernel does.
        const float top = (1.0 - fx) * v00 + fx * v01;
        const float bottom = (1.0 - fx) * v10 + fx * v11;
        dst[c] = fy * bottom + (1.0 - fy) * top;
      }
    }
  }
}

absl::StatusOr<std::unique_ptr<CustomOpKernel>> CreateTransformTensorBilinear(
    const CustomOpContext& context) {
  if (context.input_shapes.size() != 2 || context.output_shapes.size() != 1) {
    return absl::InvalidArgumentError("TransformTensorBilinear takes two inputs and one output.");
  }
  const std::vector<int>& in = context.input_shapes[0];
  const std::vector<int>& out = context.output_shapes[0];
  // The batch must be 1 on both sides, and the channel counts must match because each channel is
  // resampled on its own. Heights and widths may differ, which sets the resampling size.
  if (in.size() != 4 || in[0] != 1 || out.size() != 4 || out[0] != 1 || out[3] != in[3]) {
    return absl::InvalidArgumentError(
        "TransformTensorBilinear: input and output must be [1, H, W, C] with equal C.");
  }
  MP_RETURN_IF_ERROR(
      CheckShape("TransformTensorBilinear matrix", context.input_shapes[1], {1, 4, 4}));
  // The kernel keeps copies of the shapes, so the context need not outlive it.
  return std::make_unique<TransformTensorBilinearKernel>(FeatureMapShape{in[1], in[2], in[3]},
                                                         FeatureMapShape{out[1], out[2], out[3]});
}

}  // namespace mediapipe::tflite
