/*
 * Collects tensors, constant buffers and operators in memory and serialises them in Build into a
 * TensorFlow Lite flatbuffer with a single subgraph, writing each table field by its raw vtable
 * slot through FlatBufferBuilder. The Add methods return indices into tensors_, which operators
 * and SetGraph then refer to. Constants also append to buffers_, whose entry 0 is the empty buffer
 * that tensors without data point at. Build is const, so it can be called again after more
 * additions and writes whatever has been added so far.
 */
#include "mediapipe/util/tflite/test_model_builder.h"

#include <cstring>

#include "flatbuffers/flatbuffers.h"

namespace mediapipe::tflite {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

int TestModelBuilder::AddTensor(std::vector<int> shape, int8_t type) {
  // Buffer index 0 refers to the empty first entry of buffers_, which marks a tensor without data.
  tensors_.push_back({std::move(shape), type, 0});
  return static_cast<int>(tensors_.size()) - 1;
}

int TestModelBuilder::AddRawConstant(std::vector<int> shape, int8_t type,
                                     std::vector<uint8_t> bytes) {
  buffers_.push_back(std::move(bytes));
  // The buffer index is taken after the push, so it names the new last entry; the first constant
  // added gets buffer 1.
  tensors_.push_back({std::move(shape), type, static_cast<int>(buffers_.size()) - 1});
  return static_cast<int>(tensors_.size()) - 1;
}

// Copies the values' object representation byte for byte, so the file holds them in the host's
// byte order.
template <typename T>
static std::vector<uint8_t> Bytes(const std::vector<T>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

int TestModelBuilder::AddConstant(std::vector<int> shape, const std::vector<float>& values) {
  return AddRawConstant(std::move(shape), static_cast<int8_t>(TensorType::kFloat32), Bytes(values));
}

int TestModelBuilder::AddInt32Constant(std::vector<int> shape, const std::vector<int32_t>& values) {
  return AddRawConstant(std::move(shape), static_cast<int8_t>(TensorType::kInt32), Bytes(values));
}

int TestModelBuilder::AddFp16Constant(std::vector<int> shape, const std::vector<uint16_t>& values) {
  return AddRawConstant(std::move(shape), static_cast<int8_t>(TensorType::kFloat16), Bytes(values));
}

void TestModelBuilder::AddOperator(BuiltinOperator code, std::vector<int> inputs,
                                   std::vector<int> outputs, TestOptions options) {
  // Builtin operators carry an empty custom name and version 1; the initializer follows the order
  // of Op's fields.
  ops_.push_back({static_cast<int32_t>(code),
                  "",
                  1,
                  std::move(inputs),
                  std::move(outputs),
                  std::move(options),
                  {}});
}

void TestModelBuilder::AddCustomOperator(std::string name, int version, std::vector<int> inputs,
                                         std::vector<int> outputs, std::vector<uint8_t> options) {
  ops_.push_back({static_cast<int32_t>(BuiltinOperator::kCustom),
                  std::move(name),
                  version,
                  std::move(inputs),
                  std::move(outputs),
                  {},
                  std::move(options)});
}

void TestModelBuilder::SetGraph(std::vector<int> inputs, std::vector<int> outputs) {
  inputs_ = std::move(inputs);
  outputs_ = std::move(outputs);
}

std::vector<uint8_t> TestModelBuilder::Build() const {
  FlatBufferBuilder fbb;
  // ForceDefaults makes AddElement write a field even when it equals the default given, so values
  // such as a zero stride, type 0 or buffer 0 are still present in the file.
  fbb.ForceDefaults(true);
  using S = schema::Model;

  std::vector<Offset<void>> buffers;
  for (const auto& bytes : buffers_) {
    // Flatbuffers are built bottom-up. Every vector or string a table refers to must be created
    // before that table's StartTable, which is why data, shapes, names, options and operand lists
    // are all created first.
    auto data = fbb.CreateVector(bytes);
    const auto start = fbb.StartTable();
    fbb.AddOffset(schema::Buffer::kData, data);
    buffers.push_back(fbb.EndTable(start));
  }
  std::vector<Offset<void>> tensors;
  for (const Tensor& t : tensors_) {
    auto shape = fbb.CreateVector(t.shape);
    const auto start = fbb.StartTable();
    fbb.AddOffset(schema::Tensor::kShape, shape);
    fbb.AddElement<int8_t>(schema::Tensor::kType, t.type, 0);
    fbb.AddElement<uint32_t>(schema::Tensor::kBuffer, t.buffer, 0);
    tensors.push_back(fbb.EndTable(start));
  }
  std::vector<Offset<void>> codes, ops;
  for (const Op& op : ops_) {
    Offset<flatbuffers::String> name;
    if (!op.custom_name.empty()) name = fbb.CreateString(op.custom_name);
    auto start = fbb.StartTable();
    // The one-byte legacy code field is capped at 127, while kBuiltinCode below keeps the full
    // value. Example: code 150 writes 127 here and 150 in kBuiltinCode.
    fbb.AddElement<int8_t>(schema::OperatorCode::kDeprecatedBuiltinCode,
                           static_cast<int8_t>(op.code < 127 ? op.code : 127), 0);
    if (!op.custom_name.empty()) fbb.AddOffset(schema::OperatorCode::kCustomCode, name);
    fbb.AddElement<int32_t>(schema::OperatorCode::kVersion, op.version, 1);
    fbb.AddElement<int32_t>(schema::OperatorCode::kBuiltinCode, op.code, 0);
    codes.push_back(fbb.EndTable(start));

    Offset<void> options;
    // The options table is finished before the operator table is started, because tables cannot be
    // nested while being built; its scalar fields come straight from the slot/value pairs in
    // TestOptions.
    if (op.options.type != schema::OptionsType::kNone) {
      start = fbb.StartTable();
      for (auto [slot, value] : op.options.ints) fbb.AddElement<int32_t>(slot, value, 0);
      for (auto [slot, value] : op.options.bytes) fbb.AddElement<int8_t>(slot, value, 0);
      options = fbb.EndTable(start);
    }
    auto inputs = fbb.CreateVector(op.inputs);
    auto outputs = fbb.CreateVector(op.outputs);
    Offset<flatbuffers::Vector<uint8_t>> custom;
    if (!op.custom_options.empty()) custom = fbb.CreateVector(op.custom_options);
    start = fbb.StartTable();
    // Every operator gets its own OperatorCode entry, so its opcode index is its own position:
    // ops.size() before the push equals codes.size() - 1.
    fbb.AddElement<uint32_t>(schema::Operator::kOpcodeIndex, static_cast<uint32_t>(ops.size()), 0);
    fbb.AddOffset(schema::Operator::kInputs, inputs);
    fbb.AddOffset(schema::Operator::kOutputs, outputs);
    if (op.options.type != schema::OptionsType::kNone) {
      fbb.AddElement<uint8_t>(schema::Operator::kBuiltinOptionsType,
                              static_cast<uint8_t>(op.options.type), 0);
      fbb.AddOffset(schema::Operator::kBuiltinOptions, options);
    }
    if (!op.custom_options.empty()) fbb.AddOffset(schema::Operator::kCustomOptions, custom);
    ops.push_back(fbb.EndTable(start));
  }

  auto tensor_vector = fbb.CreateVector(tensors);
  auto inputs = fbb.CreateVector(inputs_);
  auto outputs = fbb.CreateVector(outputs_);
  auto op_vector = fbb.CreateVector(ops);
  auto start = fbb.StartTable();
  fbb.AddOffset(schema::SubGraph::kTensors, tensor_vector);
  fbb.AddOffset(schema::SubGraph::kInputs, inputs);
  fbb.AddOffset(schema::SubGraph::kOutputs, outputs);
  fbb.AddOffset(schema::SubGraph::kOperators, op_vector);
  const Offset<void> subgraph = fbb.EndTable(start);

  auto code_vector = fbb.CreateVector(codes);
  auto subgraphs = fbb.CreateVector(std::vector<Offset<void>>{subgraph});
  auto buffer_vector = fbb.CreateVector(buffers);
  start = fbb.StartTable();
  // Schema version 3 and the file identifier passed to Finish are what model readers check first.
  fbb.AddElement<uint32_t>(S::kVersion, 3, 0);
  fbb.AddOffset(S::kOperatorCodes, code_vector);
  fbb.AddOffset(S::kSubgraphs, subgraphs);
  fbb.AddOffset(S::kBuffers, buffer_vector);
  fbb.Finish(Offset<void>(fbb.EndTable(start)), schema::kFileIdentifier);
  // Copies the finished bytes out, since the builder owns its buffer and is destroyed on return.
  return std::vector<uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

}  // namespace mediapipe::tflite
