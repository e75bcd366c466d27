// File: mediapipe/util/tflite/model.h
//
// A TensorFlow Lite model as plain values: tensors with their shapes and constant contents,
// operators in execution order, and the graph's inputs and outputs. `ParseModel`
// (model_parser.h) builds one from a .tflite file and guarantees the invariants stated here, so
// later stages index freely without re-checking them.

#ifndef MEDIAPIPE_UTIL_TFLITE_MODEL_H_
#define MEDIAPIPE_UTIL_TFLITE_MODEL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace mediapipe::tflite {

// Element types the loader accepts (numbers as in the file). Computed tensors are always
// kFloat32; kFloat16 appears only in constants that the loader folds to float; kInt32 only in
// constant operands such as paddings and slice bounds.
enum class TensorType : int8_t { kFloat32 = 0, kFloat16 = 1, kInt32 = 2 };

// Builtin operator numbers (as in the file) of the operators this runtime knows.
enum class BuiltinOperator : int32_t {
  kAdd = 0,
  kConcatenation = 2,
  kConv2D = 3,
  kDepthwiseConv2D = 4,
  kDequantize = 6,
  kMaxPool2D = 17,
  kMul = 18,
  kRelu = 19,
  kReshape = 22,
  kResizeBilinear = 23,
  kCustom = 32,
  kPad = 34,
  kStridedSlice = 45,
  kPrelu = 54,
};

enum class Padding : int8_t { kSame = 0, kValid = 1 };

// Activation fused into an operator's output (numbers as in the file).
enum class Activation : int8_t { kNone = 0, kRelu = 1, kReluN1To1 = 2, kRelu6 = 3 };

struct TensorInfo {
  std::string name;
  TensorType type = TensorType::kFloat32;
  // Dimensions, each >= 1; empty for a scalar.
  std::vector<int> shape;
  // Contents of a constant tensor: float constants (fp16 ones already converted) in
  // `float_data`, int32 constants in `int_data`. Both are empty for a computed tensor.
  std::vector<float> float_data;
  std::vector<int32_t> int_data;

  bool is_constant() const { return !float_data.empty() || !int_data.empty(); }
  int64_t num_elements() const {
    int64_t n = 1;
    for (int d : shape) n *= d;
    return n;
  }
};

// Builtin options of the operators this runtime knows; each operator reads only its own fields
// and the rest keep these defaults.
struct OperatorOptions {
  Padding padding = Padding::kSame;
  int stride_w = 1;
  int stride_h = 1;
  int dilation_w = 1;
  int dilation_h = 1;
  int filter_w = 1;  // pooling window
  int filter_h = 1;
  int depth_multiplier = 1;
  Activation activation = Activation::kNone;
  int axis = 0;  // concatenation axis, possibly negative
  int begin_mask = 0;
  int end_mask = 0;
  int ellipsis_mask = 0;
  int new_axis_mask = 0;
  int shrink_axis_mask = 0;
  bool align_corners = false;       // resizing: corner pixels map onto corner pixels
  bool half_pixel_centers = false;  // resizing: pixel centres at +1/2
};

struct Operator {
  // The builtin number; kCustom for custom operators. Numbers of builtins this runtime does
  // not know are kept as they are, so that the runner can name them when it refuses them.
  BuiltinOperator code = BuiltinOperator::kCustom;
  std::string custom_name;  // set for custom operators only
  int version = 1;
  // Tensor indices; an absent optional input is -1. Outputs are never -1.
  std::vector<int> inputs;
  std::vector<int> outputs;
  OperatorOptions options;
  // A custom operator's options, a FlexBuffer map; empty when the operator has none.
  std::vector<uint8_t> custom_options;
};

// Invariants after ParseModel:
// - every index in `inputs`, `outputs` and the operators' lists names a tensor;
// - graph inputs are computed float tensors; each computed tensor that is not a graph input is
//   written by exactly one operator, which comes before every operator that reads it;
// - constants are never written; every tensor an operator reads is a constant, a graph input or
//   written by an earlier operator; every graph output is a graph input or written;
// - DEQUANTIZE of fp16 constants has been folded away: no operator reads a kFloat16 tensor.
struct Model {
  std::vector<TensorInfo> tensors;
  std::vector<Operator> operators;
  std::vector<int> inputs;
  std::vector<int> outputs;
};

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_MODEL_H_
