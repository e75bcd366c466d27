/*
 * Evaluates a parsed model one operator at a time with plain nested loops, so its outputs can be
 * compared with another executor. RunNaiveReference checks the input count and builds an
 * Interpreter. The Interpreter's constructor gives every tensor a value vector, starting from the
 * model's stored float data. Run overwrites the graph inputs, evaluates the operators in model
 * order and copies out the graph outputs. Each operator reads its inputs from values_ and, through
 * Out, zero-fills its first output to the declared size before writing it, so an operator must
 * come after the producers of its inputs. Tensors are dense and row-major (NHWC for image
 * operators), and sums are accumulated in double.
 */
#include "mediapipe/util/tflite/naive_reference.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "flatbuffers/flexbuffers.h"

namespace mediapipe::tflite {
namespace {

using Shape = std::vector<int>;
using Values = std::vector<float>;

// Number of elements in a dense tensor: the product of the dimensions. An empty (scalar) shape
// gives 1, and a zero dimension gives 0. For example, {1, 4, 4, 3} gives 48.
size_t Count(const Shape& shape) {
  size_t n = 1;
  for (int d : shape) n *= d;
  return n;
}

// Multi-index of flat position `flat` in `shape`.
std::vector<int> Unflatten(size_t flat, const Shape& shape) {
  std::vector<int> index(shape.size());
  // Peels dimensions from the innermost outwards. For shape {2, 3} and flat 5: index[1] = 5 % 3 =
  // 2, then flat becomes 1 and index[0] = 1, giving {1, 2}.
  for (int d = static_cast<int>(shape.size()) - 1; d >= 0; --d) {
    index[d] = flat % shape[d];
    flat /= shape[d];
  }
  return index;
}

// Flat position in `shape` of the output multi-index `index`, broadcasting (right-aligned).
size_t BroadcastFlat(const std::vector<int>& index, const Shape& shape) {
  size_t flat = 0;
  // `shape` may have fewer dimensions than the output. Its dimensions line up with the last ones
  // of `index`, so skip is the number of leading output dimensions it lacks.
  const size_t skip = index.size() - shape.size();
  for (size_t d = 0; d < shape.size(); ++d) {
    // A dimension of size 1 is broadcast by always reading position 0 in it. For example, index
    // {0, 2, 1} in shape {3, 1}: skip is 1, flat becomes 2 after the first dimension and stays 2 *
    // 1 + 0 = 2 after the second.
    flat = flat * shape[d] + (shape[d] == 1 ? 0 : index[skip + d]);
  }
  return flat;
}

// Applies the fused activation in double and narrows the result to float. kNone breaks out of the
// switch and returns x unchanged.
float Activate(double x, Activation activation) {
  switch (activation) {
    case Activation::kRelu:
      return std::max(x, 0.0);
    case Activation::kRelu6:
      return std::min(std::max(x, 0.0), 6.0);
    case Activation::kReluN1To1:
      return std::min(std::max(x, -1.0), 1.0);
    case Activation::kNone:
      break;
  }
  return x;
}

// Padding placed before the first element for SAME padding: the overhang the output needs, clamped
// at zero, with the smaller half placed first. For example, in 5, out 3, window 3, stride 2,
// dilation 1: needed = 4 + 2 + 1 - 5 = 2, so 1 goes before.
int SamePadBefore(int in, int out, int window, int stride, int dilation) {
  const int needed = (out - 1) * stride + (window - 1) * dilation + 1 - in;
  return std::max(needed, 0) / 2;
}

// Holds the current value of every tensor, indexed like model.tensors. It keeps the model by
// reference, so the model must outlive it.
class Interpreter {
 public:
  explicit Interpreter(const Model& model) : model_(model), values_(model.tensors.size()) {
    // Constant tensors begin with their stored floats. The other tensors are replaced later,
    // either by Run (graph inputs) or by the operator that writes them.
    for (size_t t = 0; t < model.tensors.size(); ++t) values_[t] = model.tensors[t].float_data;
  }

  absl::StatusOr<std::vector<Values>> Run(const std::vector<Values>& inputs) {
    // Each input replaces its tensor's whole value, and its length is not checked against the
    // declared shape.
    for (size_t i = 0; i < inputs.size(); ++i) values_[model_.inputs[i]] = inputs[i];
    for (const Operator& op : model_.operators) {
      // The first failing operator ends the run with its status.
      if (absl::Status s = Eval(op); !s.ok()) return s;
    }
    std::vector<Values> outputs;
    for (int t : model_.outputs) outputs.push_back(values_[t]);
    return outputs;
  }

 private:
  // Declared shape of tensor t, as parsed from the model.
  const Shape& S(int t) const { return model_.tensors[t].shape; }
  const Values& In(const Operator& op, int i) const { return values_[op.inputs[i]]; }
  // Only the first output is sized and zeroed here. Operators rely on this zeroing for positions
  // they never write, such as TransformTensor's samples that fall outside the input.
  Values& Out(const Operator& op) {
    Values& out = values_[op.outputs[0]];
    out.assign(Count(S(op.outputs[0])), 0.0f);
    return out;
  }

  // Add and Mul share Binary, Relu and Prelu share Relu, and Reshape and StridedSlice are done
  // inline as copies. Any other builtin yields Unimplemented.
  absl::Status Eval(const Operator& op) {
    switch (op.code) {
      case BuiltinOperator::kConv2D:
        return Convolution(op, /*depthwise=*/false);
      case BuiltinOperator::kDepthwiseConv2D:
        return Convolution(op, /*depthwise=*/true);
      case BuiltinOperator::kMaxPool2D:
        return MaxPool(op);
      case BuiltinOperator::kAdd:
      case BuiltinOperator::kMul:
        return Binary(op);
      case BuiltinOperator::kRelu:
      case BuiltinOperator::kPrelu:
        return Relu(op);
      case BuiltinOperator::kPad:
        return Pad(op);
      case BuiltinOperator::kResizeBilinear:
        return ResizeBilinear(op);
      case BuiltinOperator::kReshape:
      case BuiltinOperator::kStridedSlice:  // the face models' slices copy everything
        // A plain copy matches a slice only when the slice keeps every element, so a strided slice
        // whose element count differs is rejected rather than computed.
        if (Count(S(op.inputs[0])) != Count(S(op.outputs[0]))) {
          return absl::UnimplementedError("Reference: only copying slices.");
        }
        // Values are dense and row-major, so a reshape needs no reordering.
        values_[op.outputs[0]] = In(op, 0);
        return absl::OkStatus();
      case BuiltinOperator::kConcatenation:
        return Concatenate(op);
      case BuiltinOperator::kCustom:
        return Custom(op);
      default:
        return absl::UnimplementedError(
            absl::StrCat("Reference: builtin ", static_cast<int>(op.code)));
    }
  }

  // Direct convolution. Regular filters are laid out [out_channels, kh, kw, in_channels].
  // Depthwise filters are indexed as [kh, kw, in_channels * multiplier], and output channel oc
  // reads input channel oc / multiplier.
  absl::Status Convolution(const Operator& op, bool depthwise) {
    const Shape& in = S(op.inputs[0]);
    const Shape& f = S(op.inputs[1]);
    const Shape& out = S(op.outputs[0]);
    const Values& x = In(op, 0);
    const Values& w = In(op, 1);
    // The bias is absent when there are only two inputs or when the third input index is negative.
    const bool has_bias = op.inputs.size() > 2 && op.inputs[2] >= 0;
    const OperatorOptions& o = op.options;
    const int kh = f[1], kw = f[2], channels = in[3];
    // For example, 8 input channels with f[3] = 16 give multiplier 2, so output channels 0 and 1
    // both read input channel 0.
    const int multiplier = depthwise ? f[3] / channels : 1;
    const bool same = o.padding == Padding::kSame;
    const int pad_top = same ? SamePadBefore(in[1], out[1], kh, o.stride_h, o.dilation_h) : 0;
    const int pad_left = same ? SamePadBefore(in[2], out[2], kw, o.stride_w, o.dilation_w) : 0;
    Values& y = Out(op);
    for (int n = 0; n < out[0]; ++n)
      for (int oy = 0; oy < out[1]; ++oy)
        for (int ox = 0; ox < out[2]; ++ox)
          for (int oc = 0; oc < out[3]; ++oc) {
            double acc = has_bias ? In(op, 2)[oc] : 0.0;
            for (int ky = 0; ky < kh; ++ky)
              for (int kx = 0; kx < kw; ++kx) {
                // Taps that land in the padding (negative or past the edge) are skipped, which
                // gives the same result as zero padding.
                const int iy = oy * o.stride_h + ky * o.dilation_h - pad_top;
                const int ix = ox * o.stride_w + kx * o.dilation_w - pad_left;
                if (iy < 0 || iy >= in[1] || ix < 0 || ix >= in[2]) continue;
                const size_t pixel =
                    ((static_cast<size_t>(n) * in[1] + iy) * in[2] + ix) * channels;
                if (depthwise) {
                  acc += double{x[pixel + oc / multiplier]} * w[(ky * kw + kx) * f[3] + oc];
                } else {
                  for (int ic = 0; ic < channels; ++ic) {
                    acc += double{x[pixel + ic]} *
                           w[((static_cast<size_t>(oc) * kh + ky) * kw + kx) * f[3] + ic];
                  }
                }
              }
            // The activation is applied once, to the finished sum.
            y[((static_cast<size_t>(n) * out[1] + oy) * out[2] + ox) * out[3] + oc] =
                Activate(acc, o.activation);
          }
    return absl::OkStatus();
  }

  // Padding positions are skipped rather than read as zero, so a window of only negative inputs
  // keeps its negative maximum.
  absl::Status MaxPool(const Operator& op) {
    const Shape& in = S(op.inputs[0]);
    const Shape& out = S(op.outputs[0]);
    const OperatorOptions& o = op.options;
    const bool same = o.padding == Padding::kSame;
    const int pad_top = same ? SamePadBefore(in[1], out[1], o.filter_h, o.stride_h, 1) : 0;
    const int pad_left = same ? SamePadBefore(in[2], out[2], o.filter_w, o.stride_w, 1) : 0;
    const Values& x = In(op, 0);
    Values& y = Out(op);
    for (int n = 0; n < out[0]; ++n)
      for (int oy = 0; oy < out[1]; ++oy)
        for (int ox = 0; ox < out[2]; ++ox)
          for (int c = 0; c < out[3]; ++c) {
            // If every tap of a window lies in padding, the result stays at negative infinity.
            float best = -INFINITY;
            for (int ky = 0; ky < o.filter_h; ++ky)
              for (int kx = 0; kx < o.filter_w; ++kx) {
                const int iy = oy * o.stride_h + ky - pad_top, ix = ox * o.stride_w + kx - pad_left;
                if (iy < 0 || iy >= in[1] || ix < 0 || ix >= in[2]) continue;
                best = std::max(
                    best, x[((static_cast<size_t>(n) * in[1] + iy) * in[2] + ix) * in[3] + c]);
              }
            y[((static_cast<size_t>(n) * out[1] + oy) * out[2] + ox) * out[3] + c] =
                Activate(best, o.activation);
          }
    return absl::OkStatus();
  }

  // Add or multiply with right-aligned broadcasting. Each output position is unflattened once and
  // then flattened again into each operand's own shape.
  absl::Status Binary(const Operator& op) {
    const Shape& out = S(op.outputs[0]);
    const Values& a = In(op, 0);
    const Values& b = In(op, 1);
    Values& y = Out(op);
    for (size_t i = 0; i < y.size(); ++i) {
      const std::vector<int> index = Unflatten(i, out);
      const double va = a[BroadcastFlat(index, S(op.inputs[0]))];
      const double vb = b[BroadcastFlat(index, S(op.inputs[1]))];
      y[i] = Activate(op.code == BuiltinOperator::kAdd ? va + vb : va * vb, op.options.activation);
    }
    return absl::OkStatus();
  }

  // RELU, and PRELU with a slope broadcast over the input.
  absl::Status Relu(const Operator& op) {
    const Values& x = In(op, 0);
    Values& y = Out(op);
    for (size_t i = 0; i < y.size(); ++i) {
      // x and y share the flat index i, so the input is walked in the output's layout.
      if (x[i] >= 0) {
        y[i] = x[i];
      } else if (op.code == BuiltinOperator::kRelu) {
        y[i] = 0;
      } else {
        // PRELU scales negative inputs by the slope tensor (input 1), broadcast against the
        // input's shape.
        y[i] = x[i] * In(op, 1)[BroadcastFlat(Unflatten(i, S(op.inputs[0])), S(op.inputs[1]))];
      }
    }
    return absl::OkStatus();
  }

  // Zero padding. Input 1 is a constant [rank, 2] table of (before, after) counts, read from the
  // model's int data. Only the before counts are used, because the output shape already fixes the
  // far side.
  absl::Status Pad(const Operator& op) {
    const Shape& in = S(op.inputs[0]);
    const Shape& out = S(op.outputs[0]);
    const std::vector<int32_t>& paddings = model_.tensors[op.inputs[1]].int_data;
    const Values& x = In(op, 0);
    Values& y = Out(op);
    for (size_t i = 0; i < y.size(); ++i) {
      std::vector<int> index = Unflatten(i, out);
      bool inside = true;
      size_t flat = 0;
      for (size_t d = 0; d < in.size(); ++d) {
        // Shifts the output coordinate back by the before padding. For example, with before 1 in a
        // dimension of size 3, output 0 maps to -1 (padding) and output 3 maps to 2.
        const int k = index[d] - paddings[2 * d];
        inside = inside && k >= 0 && k < in[d];
        // Once a dimension falls outside the input, flat is no longer read, because the element
        // becomes 0.
        flat = flat * in[d] + (inside ? k : 0);
      }
      y[i] = inside ? x[flat] : 0.0f;
    }
    return absl::OkStatus();
  }

  // TensorFlow's bilinear resize: output pixel i reads the input at i * scale, or with centred
  // pixels at (i + 1/2) * scale - 1/2, between the two nearest pixels (clamped to the edges).
  absl::Status ResizeBilinear(const Operator& op) {
    const Shape& in = S(op.inputs[0]);
    const Shape& out = S(op.outputs[0]);
    const Values& x = In(op, 0);
    Values& y = Out(op);
    const OperatorOptions& o = op.options;
    // Returns the lower and upper source indexes, each clamped to [0, in_size - 1], and the
    // fraction toward the upper one. For example, in 4, out 8, no flags: scale is 0.5, so output 3
    // reads at 1.5, giving 1, 2 and 0.5.
    auto source = [&](int i, int in_size, int out_size) {
      // align_corners maps the first and last outputs onto the first and last inputs. With a
      // single output pixel it uses the plain ratio, which avoids dividing by zero.
      const double scale = o.align_corners && out_size > 1
                               ? (in_size - 1.0) / (out_size - 1.0)
                               : static_cast<double>(in_size) / out_size;
      // With half-pixel centres, early outputs can read below zero. For example, in 4, out 8:
      // output 0 reads at -0.25, and both indexes clamp to 0.
      const double at = o.half_pixel_centers ? (i + 0.5) * scale - 0.5 : i * scale;
      const double low = std::floor(at);
      return std::tuple{static_cast<int>(std::max(low, 0.0)),
                        static_cast<int>(std::min(std::ceil(at), in_size - 1.0)), at - low};
    };
    const int channels = in[3];
    for (int n = 0; n < out[0]; ++n)
      for (int oy = 0; oy < out[1]; ++oy)
        for (int ox = 0; ox < out[2]; ++ox) {
          const auto [y0, y1, fy] = source(oy, in[1], out[1]);
          const auto [x0, x1, fx] = source(ox, in[2], out[2]);
          auto at = [&](int yy, int xx, int c) {
            return double{x[((static_cast<size_t>(n) * in[1] + yy) * in[2] + xx) * channels + c]};
          };
          for (int c = 0; c < channels; ++c) {
            const double top = at(y0, x0, c) * (1 - fx) + at(y0, x1, c) * fx;
            const double bottom = at(y1, x0, c) * (1 - fx) + at(y1, x1, c) * fx;
            y[((static_cast<size_t>(n) * out[1] + oy) * out[2] + ox) * channels + c] =
                static_cast<float>(top * (1 - fy) + bottom * fy);
          }
        }
    return absl::OkStatus();
  }

  // Treats each tensor as outer × (its axis size × inner). For each outer slice, it copies one
  // contiguous block from each input, in input order.
  absl::Status Concatenate(const Operator& op) {
    const Shape& out = S(op.outputs[0]);
    // A negative axis counts from the end, so -1 on rank 4 becomes 3.
    const int axis =
        op.options.axis < 0 ? op.options.axis + static_cast<int>(out.size()) : op.options.axis;
    size_t outer = 1, inner = 1;
    for (int d = 0; d < axis; ++d) outer *= out[d];
    for (size_t d = axis + 1; d < out.size(); ++d) inner *= out[d];
    Values& y = Out(op);
    size_t position = 0;
    for (size_t o = 0; o < outer; ++o) {
      for (int t : op.inputs) {
        // For example, concatenating on axis 3 with inner 1: an input with 2 channels contributes
        // a block of 2 values per pixel, and outer counts the n·h·w pixels.
        const size_t block = S(t)[axis] * inner;
        std::copy_n(values_[t].begin() + o * block, block, y.begin() + position);
        // position carries on across inputs and slices, so the output is filled front to back with
        // no gaps.
        position += block;
      }
    }
    return absl::OkStatus();
  }

  // Custom operators are matched by name only; the version is not examined.
  absl::Status Custom(const Operator& op) {
    if (op.custom_name == "Landmarks2TransformMatrix") return LandmarksToMatrix(op);
    if (op.custom_name == "TransformTensorBilinear") return TransformTensor(op);
    if (op.custom_name == "TransformLandmarks") return TransformPoints(op);
    return absl::UnimplementedError("Reference: custom operator " + op.custom_name);
  }

  // The closed form of the crop matrix, in double.
  absl::Status LandmarksToMatrix(const Operator& op) {
    // The options are a FlexBuffer map read by key.
    const flexbuffers::Map options =
        flexbuffers::GetRoot(op.custom_options.data(), op.custom_options.size()).AsMap();
    // Landmarks are read as consecutive (x, y, z) triples.
    const Values& l = In(op, 0);
    const int a = options["left_rotation_idx"].AsInt32();
    const int b = options["right_rotation_idx"].AsInt32();
    // The rotation that turns the line from landmark a to landmark b onto the target angle. For
    // example, with a at (0,0), b at (0,1) and target 0: atan2(1, 0) = π/2, so the rotation is
    // -π/2.
    const double rotation = options["target_rotation_radians"].AsDouble() -
                            std::atan2(l[3 * b + 1] - l[3 * a + 1], l[3 * b] - l[3 * a]);
    const double c = std::cos(rotation), s = std::sin(rotation);
    double x_min = INFINITY, x_max = -INFINITY, y_min = INFINITY, y_max = -INFINITY;
    const flexbuffers::TypedVector subset = options["subset_idxs"].AsTypedVector();
    // Bounding box of the subset landmarks in the rotated frame.
    for (size_t i = 0; i < subset.size(); ++i) {
      const int k = subset[i].AsInt32();
      const double x = c * l[3 * k] - s * l[3 * k + 1], y = s * l[3 * k] + c * l[3 * k + 1];
      x_min = std::min(x_min, x);
      x_max = std::max(x_max, x);
      y_min = std::min(y_min, y);
      y_max = std::max(y_max, y);
    }
    const double mx = (x_min + x_max) / 2, my = (y_min + y_max) / 2;
    // The box centre is rotated back into the original frame by the inverse rotation.
    const double cx = c * mx + s * my, cy = -s * mx + c * my;
    const double width = options["output_width"].AsDouble();
    const double height = options["output_height"].AsDouble();
    // Input units per output pixel on each axis: the scaled box extent spread over the output
    // size.
    const double sx = options["scale_x"].AsDouble() * (x_max - x_min) / width;
    const double sy = options["scale_y"].AsDouble() * (y_max - y_min) / height;
    const double cp = std::cos(-rotation), sp = std::sin(-rotation);
    Values& m = Out(op);
    // A row-major 4×4 matrix mapping an output pixel (u, v) to an input point. The first two rows
    // rotate by -rotation and scale by sx and sy, with a translation chosen so that (width/2,
    // height/2) lands on (cx, cy). The other rows are the identity.
    m = {float(cp * sx),
         float(-sp * sy),
         0,
         float(cx - width / 2 * cp * sx + height / 2 * sp * sy),
         float(sp * sx),
         float(cp * sy),
         0,
         float(cy - width / 2 * sp * sx - height / 2 * cp * sy),
         0,
         0,
         1,
         0,
         0,
         0,
         0,
         1};
    return absl::OkStatus();
  }

  // Bilinear sampling where the matrix maps output pixel centres to input pixel centres.
  absl::Status TransformTensor(const Operator& op) {
    const Shape& in = S(op.inputs[0]);
    const Shape& out = S(op.outputs[0]);
    const Values& x = In(op, 0);
    const Values& m = In(op, 1);
    Values& y = Out(op);
    // The indexing has no batch term, so one image is sampled.
    const int h = in[1], w = in[2], channels = in[3];
    // The bounds check keeps reads in range when a sample lies exactly on the last row or column.
    // The neighbour past that edge then has weight zero.
    auto at = [&](int row, int col, int ch) -> double {
      return row < h && col < w ? x[(static_cast<size_t>(row) * w + col) * channels + ch] : 0.0;
    };
    for (int oy = 0; oy < out[1]; ++oy)
      for (int ox = 0; ox < out[2]; ++ox) {
        // Maps the output pixel centre through the matrix, then shifts it back half a pixel to
        // array coordinates. With the identity matrix, output (0, 0) maps to 0.5 - 0.5 = 0.
        const double sx = m[0] * (ox + 0.5) + m[1] * (oy + 0.5) + m[3] - 0.5;
        const double sy = m[4] * (ox + 0.5) + m[5] * (oy + 0.5) + m[7] - 0.5;
        // Samples outside the input stay at the zero that Out wrote.
        if (sx < 0 || sx > w - 1 || sy < 0 || sy > h - 1) continue;  // stays zero
        const int x0 = std::floor(sx), y0 = std::floor(sy);
        const double fx = sx - x0, fy = sy - y0;
        for (int ch = 0; ch < channels; ++ch) {
          const double top = (1 - fx) * at(y0, x0, ch) + fx * at(y0, x0 + 1, ch);
          const double bottom = (1 - fx) * at(y0 + 1, x0, ch) + fx * at(y0 + 1, x0 + 1, ch);
          y[(static_cast<size_t>(oy) * out[2] + ox) * channels + ch] = (1 - fy) * top + fy * bottom;
        }
      }
    return absl::OkStatus();
  }

  // Reads points[1] points of points[2] coordinates each. x and y go through the matrix's first
  // two rows, a third coordinate is copied as is, and any further coordinates stay zero.
  absl::Status TransformPoints(const Operator& op) {
    const Shape& points = S(op.inputs[0]);
    const Values& p = In(op, 0);
    const Values& m = In(op, 1);
    Values& y = Out(op);
    const int dims = points[2];
    for (int i = 0; i < points[1]; ++i) {
      const double px = p[i * dims], py = p[i * dims + 1];
      y[i * dims] = m[0] * px + m[1] * py + m[3];
      y[i * dims + 1] = m[4] * px + m[5] * py + m[7];
      if (dims == 3) y[i * dims + 2] = p[i * dims + 2];
    }
    return absl::OkStatus();
  }

  // Borrowed from the caller for the interpreter's lifetime.
  const Model& model_;
  // One value vector per tensor, in model.tensors order.
  std::vector<Values> values_;
};

}  // namespace

absl::StatusOr<std::vector<std::vector<float>>> RunNaiveReference(
    const Model& model, const std::vector<std::vector<float>>& inputs) {
  // Run indexes model.inputs by input position, so the counts must match before running.
  if (inputs.size() != model.inputs.size()) {
    return absl::InvalidArgumentError("Reference: wrong number of inputs.");
  }
  return Interpreter(model).Run(inputs);
}

}  // namespace mediapipe::tflite
