/*
 * Turns the bytes of a TensorFlow Lite flatbuffer into a `Model` in stages, each of which depends
 * on the ones before. ParseModel verifies the buffer, then reads every tensor of subgraph 0 (type,
 * shape, constant data), then the graph's input and output indices, then each operator with its
 * index lists and options. Each index is checked against the tensor count as it is read, so the
 * later stages can index `model.tensors` without further bounds checks. FoldDequantize then
 * replaces DEQUANTIZE operators of fp16 constants with float data. CheckDataflow last checks that
 * the operators, in order, read only tensors that have values and write each tensor once. Any
 * failure returns a status instead of a partly built model.
 */
#include "mediapipe/util/tflite/model_parser.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/util/tflite/half.h"
#include "mediapipe/util/tflite/schema.h"

namespace mediapipe::tflite {
namespace {

using schema::OptionsTable;
using schema::OptionsType;

// Every structural error goes through here, so all of them share one prefix and the
// InvalidArgument code, which the tests tell apart from Unimplemented.
absl::Status Corrupt(absl::string_view what) {
  return absl::InvalidArgumentError(absl::StrCat("Malformed TensorFlow Lite model: ", what));
}

// Used only in error messages; `index` must already be in range, as it is after ReadIndices.
std::string TensorLabel(const Model& model, int index) {
  return absl::StrCat("tensor ", index, " '", model.tensors[index].name, "'");
}

absl::StatusOr<std::vector<int>> ReadShape(const flatbuffers::Vector<int32_t>* dims) {
  std::vector<int> shape;
  if (dims == nullptr) return shape;  // a scalar
  // Rank is checked before any dimension is looked at, so a rank-7 shape fails as Unimplemented
  // even when every dimension is valid.
  if (dims->size() > kMaxTensorRank) {
    return absl::UnimplementedError(
        absl::StrCat("rank ", dims->size(), " is above ", kMaxTensorRank));
  }
  // The running product is checked after each multiply, so it stays far inside int64: for {4096,
  // 4096, 4096} it is 2^24 after two dimensions, which is not above the limit, and 2^36 after the
  // third, which is rejected.
  int64_t elements = 1;
  for (int32_t d : *dims) {
    if (d < 1) return Corrupt(absl::StrCat("dimension ", d, " is not positive"));
    elements *= d;
    if (elements > kMaxTensorElements) return absl::UnimplementedError("tensor is too large");
    shape.push_back(d);
  }
  return shape;
}

// Copies a constant's bytes into typed storage after checking their size against the shape.
absl::Status ReadConstant(const flatbuffers::Vector<uint8_t>& bytes, TensorInfo& tensor) {
  // The byte count must match exactly. A float32 {1, 2} tensor needs 8 bytes and an fp16 one needs
  // 4; a shorter or longer buffer is Corrupt.
  const int64_t n = tensor.num_elements();
  // Int32 and float32 both take 4 bytes; ReadTensor has already limited the type to these three.
  const size_t element_size = tensor.type == TensorType::kFloat16 ? 2 : 4;
  if (bytes.size() != n * element_size) {
    return Corrupt(absl::StrCat("constant has ", bytes.size(), " bytes for ", n, " elements"));
  }
  switch (tensor.type) {
    case TensorType::kFloat32:
      tensor.float_data.resize(n);
      std::memcpy(tensor.float_data.data(), bytes.data(), bytes.size());
      break;
    case TensorType::kInt32:
      tensor.int_data.resize(n);
      std::memcpy(tensor.int_data.data(), bytes.data(), bytes.size());
      break;
    // Each half is copied out with memcpy rather than read through a uint16_t pointer, then
    // widened. Fp16 constants therefore end up in float_data just like float32 ones, which
    // FoldDequantize relies on.
    case TensorType::kFloat16:
      tensor.float_data.resize(n);
      for (int64_t i = 0; i < n; ++i) {
        uint16_t half;
        std::memcpy(&half, bytes.data() + 2 * i, 2);
        tensor.float_data[i] = HalfToFloat(half);
      }
      break;
  }
  return absl::OkStatus();
}

// Builds one TensorInfo from its schema table. A constant's data is read only when the buffer
// index is non-zero and that buffer holds bytes.
absl::StatusOr<TensorInfo> ReadTensor(
    const schema::Tensor& in,
    const flatbuffers::Vector<flatbuffers::Offset<schema::Buffer>>* buffers) {
  TensorInfo tensor;
  if (in.name() != nullptr) tensor.name = in.name()->str();
  // The type is compared as the raw schema byte before the cast, so an unknown value never becomes
  // an out-of-range TensorType.
  const int8_t type = in.type();
  if (type != static_cast<int8_t>(TensorType::kFloat32) &&
      type != static_cast<int8_t>(TensorType::kFloat16) &&
      type != static_cast<int8_t>(TensorType::kInt32)) {
    return absl::UnimplementedError(absl::StrCat("element type ", type, " is not supported"));
  }
  tensor.type = static_cast<TensorType>(type);
  MP_ASSIGN_OR_RETURN(tensor.shape, ReadShape(in.shape()));

  const uint32_t buffer = in.buffer();
  if (buffer != 0) {  // buffer 0 is the schema's empty sentinel
    if (buffers == nullptr || buffer >= buffers->size()) {
      return Corrupt(absl::StrCat("buffer index ", buffer, " is out of range"));
    }
    const flatbuffers::Vector<uint8_t>* bytes = buffers->Get(buffer)->data();
    // A null or empty byte vector skips ReadConstant, which leaves float_data and int_data empty.
    if (bytes != nullptr && bytes->size() > 0) {
      MP_RETURN_IF_ERROR(ReadConstant(*bytes, tensor));
    }
  }
  // Non-constant int32 or fp16 tensors stop here as Unimplemented.
  if (!tensor.is_constant() && tensor.type != TensorType::kFloat32) {
    return absl::UnimplementedError("computed tensors must be float32");
  }
  return tensor;
}

// Appends the tensors in file order, so model.tensors[i] is schema tensor i, and every index read
// later refers to it.
absl::Status ReadTensors(const schema::SubGraph& graph, const schema::Model& file, Model& model) {
  if (graph.tensors() == nullptr) return Corrupt("the graph has no tensors");
  // Only tensors without constant data are summed. Each tensor is at most 2^24 elements and the
  // sum is checked after every add, so the int64 cannot overflow.
  int64_t computed_elements = 0;
  for (flatbuffers::uoffset_t i = 0; i < graph.tensors()->size(); ++i) {
    MP_ASSIGN_OR_RETURN(TensorInfo tensor, ReadTensor(*graph.tensors()->Get(i), file.buffers()),
                        _.SetPrepend() << "Tensor " << i << ": ");
    if (!tensor.is_constant()) computed_elements += tensor.num_elements();
    if (computed_elements > kMaxComputedElements) {
      return absl::UnimplementedError("The model's computed tensors are too large.");
    }
    model.tensors.push_back(std::move(tensor));
  }
  return absl::OkStatus();
}

// Reads a list of tensor indices; -1 (an absent optional operand) only where `allow_absent`.
absl::StatusOr<std::vector<int>> ReadIndices(const flatbuffers::Vector<int32_t>* list,
                                             int num_tensors, bool allow_absent) {
  std::vector<int> indices;
  // A missing list reads as empty, not as an error.
  if (list == nullptr) return indices;
  for (int32_t index : *list) {
    // The lower bound is -1 with allow_absent and 0 without it. With 2 tensors, 99 and -2 always
    // fail, while -1 passes only where the caller allows absent operands.
    if (index >= num_tensors || index < (allow_absent ? -1 : 0)) {
      return Corrupt(absl::StrCat("tensor index ", index, " is out of range"));
    }
    indices.push_back(index);
  }
  return indices;
}

absl::StatusOr<Padding> ReadPadding(int8_t value) {
  // Only 0 and 1 are accepted, and anything else is Corrupt rather than Unimplemented.
  if (value != 0 && value != 1) return Corrupt(absl::StrCat("padding ", value, " is unknown"));
  return static_cast<Padding>(value);
}

absl::StatusOr<Activation> ReadActivation(int8_t value) {
  // Values 0 through 3 are accepted. The tests expect 3 to read as kRelu6 and 4 to be
  // Unimplemented.
  if (value < 0 || value > 3) {
    return absl::UnimplementedError(absl::StrCat("fused activation ", value, " is not supported"));
  }
  return static_cast<Activation>(value);
}

// The union member that carries each known builtin's options; kNone for builtins without any.
OptionsType ExpectedOptions(BuiltinOperator code) {
  switch (code) {
    case BuiltinOperator::kConv2D:
      return OptionsType::kConv2D;
    case BuiltinOperator::kDepthwiseConv2D:
      return OptionsType::kDepthwiseConv2D;
    case BuiltinOperator::kMaxPool2D:
      return OptionsType::kPool2D;
    case BuiltinOperator::kConcatenation:
      return OptionsType::kConcatenation;
    case BuiltinOperator::kAdd:
      return OptionsType::kAdd;
    case BuiltinOperator::kMul:
      return OptionsType::kMul;
    case BuiltinOperator::kStridedSlice:
      return OptionsType::kStridedSlice;
    case BuiltinOperator::kResizeBilinear:
      return OptionsType::kResizeBilinear;
    default:
      return OptionsType::kNone;
  }
}

// Fills `out` for the builtins that ExpectedOptions names. ReadOperator has already checked that
// the table's union type matches `code`, so the field offsets below belong to that table.
absl::Status ReadOptions(BuiltinOperator code, const OptionsTable& in, OperatorOptions& out) {
  namespace s = schema;
  // Shared by the convolution and pooling cases, whose tables each carry a padding byte and an
  // activation byte.
  auto set_padding_activation = [&](flatbuffers::voffset_t padding,
                                    flatbuffers::voffset_t activation) -> absl::Status {
    MP_ASSIGN_OR_RETURN(out.padding, ReadPadding(in.Byte(padding)));
    MP_ASSIGN_OR_RETURN(out.activation, ReadActivation(in.Byte(activation)));
    return absl::OkStatus();
  };
  switch (code) {
    case BuiltinOperator::kConv2D:
      out.stride_w = in.Int(s::conv2d::kStrideW);
      out.stride_h = in.Int(s::conv2d::kStrideH);
      // Dilation falls back to 1 when the field is absent; the other Int reads pass no default of
      // their own.
      out.dilation_w = in.Int(s::conv2d::kDilationW, 1);
      out.dilation_h = in.Int(s::conv2d::kDilationH, 1);
      return set_padding_activation(s::conv2d::kPadding, s::conv2d::kActivation);
    case BuiltinOperator::kDepthwiseConv2D:
      out.stride_w = in.Int(s::depthwise_conv2d::kStrideW);
      out.stride_h = in.Int(s::depthwise_conv2d::kStrideH);
      out.depth_multiplier = in.Int(s::depthwise_conv2d::kDepthMultiplier);
      out.dilation_w = in.Int(s::depthwise_conv2d::kDilationW, 1);
      out.dilation_h = in.Int(s::depthwise_conv2d::kDilationH, 1);
      return set_padding_activation(s::depthwise_conv2d::kPadding,
                                    s::depthwise_conv2d::kActivation);
    case BuiltinOperator::kMaxPool2D:
      out.stride_w = in.Int(s::pool2d::kStrideW);
      out.stride_h = in.Int(s::pool2d::kStrideH);
      out.filter_w = in.Int(s::pool2d::kFilterWidth);
      out.filter_h = in.Int(s::pool2d::kFilterHeight);
      return set_padding_activation(s::pool2d::kPadding, s::pool2d::kActivation);
    case BuiltinOperator::kConcatenation: {
      out.axis = in.Int(s::concatenation::kAxis);
      MP_ASSIGN_OR_RETURN(out.activation, ReadActivation(in.Byte(s::concatenation::kActivation)));
      return absl::OkStatus();
    }
    case BuiltinOperator::kAdd:
    case BuiltinOperator::kMul: {
      MP_ASSIGN_OR_RETURN(out.activation, ReadActivation(in.Byte(s::add_mul::kActivation)));
      return absl::OkStatus();
    }
    case BuiltinOperator::kStridedSlice:
      out.begin_mask = in.Int(s::strided_slice::kBeginMask);
      out.end_mask = in.Int(s::strided_slice::kEndMask);
      out.ellipsis_mask = in.Int(s::strided_slice::kEllipsisMask);
      out.new_axis_mask = in.Int(s::strided_slice::kNewAxisMask);
      out.shrink_axis_mask = in.Int(s::strided_slice::kShrinkAxisMask);
      return absl::OkStatus();
    case BuiltinOperator::kResizeBilinear:
      // Any non-zero byte counts as true.
      out.align_corners = in.Byte(s::resize_bilinear::kAlignCorners) != 0;
      out.half_pixel_centers = in.Byte(s::resize_bilinear::kHalfPixelCenters) != 0;
      // The two sampling modes exclude each other, so a table that sets both is Corrupt.
      if (out.align_corners && out.half_pixel_centers) {
        return Corrupt("a resize cannot both align corners and centre pixels");
      }
      return absl::OkStatus();
    // Builtins not listed here read nothing, and `out` keeps its defaults.
    default:
      return absl::OkStatus();
  }
}

// Resolves the operator's code through the model-wide operator_codes table. It then reads the
// tensor index lists and either the custom name and bytes or the builtin options.
absl::StatusOr<Operator> ReadOperator(const schema::Operator& in, const schema::Model& file,
                                      int num_tensors) {
  Operator op;
  const auto* codes = file.operator_codes();
  if (codes == nullptr || in.opcode_index() >= codes->size()) {
    return Corrupt(absl::StrCat("operator code index ", in.opcode_index(), " is out of range"));
  }
  // The max below means that a deprecated code of 3 with builtin_code 0 gives 3, and so does the
  // reverse.
  const schema::OperatorCode& code = *codes->Get(in.opcode_index());
  // Older converters fill only the 8-bit field, newer ones both; the larger is the real number.
  op.code = static_cast<BuiltinOperator>(
      std::max<int32_t>(code.deprecated_builtin_code(), code.builtin_code()));
  op.version = code.version();
  // Inputs may hold -1 for an absent optional operand; outputs may not, since CheckDataflow marks
  // each output tensor as written.
  MP_ASSIGN_OR_RETURN(op.inputs, ReadIndices(in.inputs(), num_tensors, /*allow_absent=*/true));
  MP_ASSIGN_OR_RETURN(op.outputs, ReadIndices(in.outputs(), num_tensors, /*allow_absent=*/false));

  if (op.code == BuiltinOperator::kCustom) {
    if (code.custom_code() == nullptr) return Corrupt("custom operator without a name");
    op.custom_name = code.custom_code()->str();
    if (const auto* options = in.custom_options(); options != nullptr) {
      if (in.custom_options_format() != 0) return Corrupt("custom options are not FlexBuffers");
      // The bytes are copied so that the Model keeps no pointer into the caller's data.
      op.custom_options.assign(options->begin(), options->end());
    }
    return op;
  }
  // Without a builtin options table, op.options keeps its defaults.
  if (const OptionsTable* options = in.builtin_options(); options != nullptr) {
    const OptionsType expected = ExpectedOptions(op.code);
    if (expected == OptionsType::kNone) return op;  // options this runtime never reads
    // A table of the wrong union type would be read at the wrong field offsets, so it is rejected;
    // an ADD that carries Pool2D options fails here.
    if (in.builtin_options_type() != expected) {
      return Corrupt(absl::StrCat("builtin ", static_cast<int>(op.code), " has options of type ",
                                  static_cast<int>(in.builtin_options_type())));
    }
    MP_RETURN_IF_ERROR(ReadOptions(op.code, *options, op.options));
  }
  return op;
}

// Must run after ReadTensors, since the index bound is the number of tensors read. A graph without
// an operators list gets no operators, and CheckDataflow then rejects it if it has any graph
// output.
absl::Status ReadOperators(const schema::SubGraph& graph, const schema::Model& file, Model& model) {
  if (graph.operators() == nullptr) return absl::OkStatus();
  const int num_tensors = static_cast<int>(model.tensors.size());
  for (flatbuffers::uoffset_t i = 0; i < graph.operators()->size(); ++i) {
    MP_ASSIGN_OR_RETURN(Operator op, ReadOperator(*graph.operators()->Get(i), file, num_tensors),
                        _.SetPrepend() << "Operator " << i << ": ");
    model.operators.push_back(std::move(op));
  }
  return absl::OkStatus();
}

// Checks the invariants of `Model` about who writes and reads which tensor.
absl::Status CheckDataflow(const Model& model) {
  std::vector<bool> available(model.tensors.size(), false);
  for (size_t t = 0; t < model.tensors.size(); ++t) {
    // Constants have values before anything runs.
    available[t] = model.tensors[t].is_constant();
  }
  for (int t : model.inputs) {
    // A graph input must be a float32 tensor without data, since the caller supplies its values.
    if (model.tensors[t].is_constant() || model.tensors[t].type != TensorType::kFloat32) {
      return Corrupt(absl::StrCat("graph input ", TensorLabel(model, t), " is not a float input"));
    }
    available[t] = true;
  }
  for (size_t i = 0; i < model.operators.size(); ++i) {
    for (int t : model.operators[i].inputs) {
      // Inputs of -1 are absent operands and are skipped.
      if (t >= 0 && !available[t]) {
        return Corrupt(absl::StrCat("operator ", i, " reads ", TensorLabel(model, t),
                                    " before anything writes it"));
      }
    }
    for (int t : model.operators[i].outputs) {
      // This one check rejects writes to constants, writes to graph inputs and a second write to
      // the same tensor.
      if (available[t]) {
        return Corrupt(absl::StrCat("operator ", i, " writes ", TensorLabel(model, t),
                                    ", which is a constant, an input or already written"));
      }
      available[t] = true;
    }
  }
  for (int t : model.outputs) {
    // An output that is a constant fails here even though it is available.
    if (!available[t] || model.tensors[t].is_constant()) {
      return Corrupt(absl::StrCat("graph output ", TensorLabel(model, t), " is never computed"));
    }
  }
  return absl::OkStatus();
}

// Turns each DEQUANTIZE of an fp16 constant into a float constant and drops the operator. The
// fp16 tensors keep their type but lose their data: nothing reads them any more.
absl::Status FoldDequantize(Model& model) {
  // Operators other than DEQUANTIZE are moved here in order. The moved-from entries stay in
  // model.operators until the assignment below replaces the list.
  std::vector<Operator> kept;
  for (Operator& op : model.operators) {
    if (op.code != BuiltinOperator::kDequantize) {
      kept.push_back(std::move(op));
      continue;
    }
    // An input index may be -1 after ReadIndices, so this is checked before it is used as an
    // index.
    if (op.inputs.size() != 1 || op.outputs.size() != 1 || op.inputs[0] < 0) {
      return Corrupt("DEQUANTIZE needs one input and one output");
    }
    const TensorInfo& in = model.tensors[op.inputs[0]];
    TensorInfo& out = model.tensors[op.outputs[0]];
    if (in.type != TensorType::kFloat16 || !in.is_constant()) {
      return absl::UnimplementedError(absl::StrCat("DEQUANTIZE of ",
                                                   TensorLabel(model, op.inputs[0]),
                                                   " is supported only for fp16 constants"));
    }
    // The shapes must match exactly, because the copied data is used with the output's shape.
    if (in.shape != out.shape) return Corrupt("DEQUANTIZE changes the shape");
    // ReadConstant already widened the fp16 data to float, so folding is a plain copy. The output
    // now holds data and has no writer left, which FoldsDequantizeOfFp16Constants expects
    // CheckDataflow to accept.
    out.float_data = in.float_data;
  }
  model.operators = std::move(kept);
  // This scan runs after all folds, so an fp16 constant that is read by DEQUANTIZE and also by
  // another operator still fails.
  for (const Operator& op : model.operators) {
    for (int t : op.inputs) {
      if (t >= 0 && model.tensors[t].type == TensorType::kFloat16) {
        return absl::UnimplementedError(
            absl::StrCat(TensorLabel(model, t), " is fp16 and not only read by DEQUANTIZE"));
      }
    }
  }
  // The data is cleared last because the fold loop copies from these tensors.
  for (TensorInfo& tensor : model.tensors) {
    if (tensor.type == TensorType::kFloat16) tensor.float_data = {};
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<Model> ParseModel(absl::Span<const uint8_t> data) {
  // flatbuffers reads scalars in place, so give it an 8-byte aligned copy when needed.
  std::unique_ptr<uint64_t[]> aligned;
  const uint8_t* bytes = data.data();
  if (reinterpret_cast<uintptr_t>(bytes) % alignof(uint64_t) != 0) {
    // size / 8 + 1 words always cover size bytes: 16 bytes get 3 words, and so do 17.
    aligned.reset(new uint64_t[data.size() / 8 + 1]);
    std::memcpy(aligned.get(), data.data(), data.size());
    bytes = reinterpret_cast<const uint8_t*>(aligned.get());
  }
  // VerifyModel returns null for bytes that fail verification, which includes every truncation the
  // tests try.
  const schema::Model* file = schema::VerifyModel(bytes, data.size());
  if (file == nullptr) {
    return absl::InvalidArgumentError(
        "The data is not a TensorFlow Lite model, or it is truncated or corrupt.");
  }
  // A file that verifies but has another version is Unimplemented, not InvalidArgument.
  if (file->version() != 3) {
    return absl::UnimplementedError(
        absl::StrCat("TensorFlow Lite schema version ", file->version(), " is not supported."));
  }
  if (file->subgraphs() == nullptr || file->subgraphs()->size() == 0) {
    return Corrupt("the model has no graph");
  }
  // Only subgraph 0 is read, and any other subgraphs are ignored.
  const schema::SubGraph& graph = *file->subgraphs()->Get(0);
  Model model;
  // Each step relies on the ones before it: the index lists are bounded by the tensors read here,
  // and CheckDataflow sees the graph after FoldDequantize has removed its operators.
  MP_RETURN_IF_ERROR(ReadTensors(graph, *file, model));
  const int num_tensors = static_cast<int>(model.tensors.size());
  MP_ASSIGN_OR_RETURN(model.inputs,
                      ReadIndices(graph.inputs(), num_tensors, /*allow_absent=*/false));
  MP_ASSIGN_OR_RETURN(model.outputs,
                      ReadIndices(graph.outputs(), num_tensors, /*allow_absent=*/false));
  MP_RETURN_IF_ERROR(ReadOperators(graph, *file, model));
  MP_RETURN_IF_ERROR(FoldDequantize(model));
  MP_RETURN_IF_ERROR(CheckDataflow(model));
  return model;
}

}  // namespace mediapipe::tflite
