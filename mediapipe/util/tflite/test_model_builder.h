// File: mediapipe/util/tflite/test_model_builder.h
//
// Writes small .tflite files for tests, field by field, so that tests can state exactly which
// part of a model is wrong.
//
//   TestModelBuilder b;
//   const int in = b.AddTensor({1, 4, 4, 1});
//   const int out = b.AddTensor({1, 4, 4, 1});
//   b.AddOperator(BuiltinOperator::kRelu, {in}, {out});
//   b.SetGraph({in}, {out});
//   std::vector<uint8_t> file = b.Build();

#ifndef MEDIAPIPE_UTIL_TFLITE_TEST_MODEL_BUILDER_H_
#define MEDIAPIPE_UTIL_TFLITE_TEST_MODEL_BUILDER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mediapipe/util/tflite/model.h"
#include "mediapipe/util/tflite/schema.h"

namespace mediapipe::tflite {

// Builtin options as the file stores them: the union member and scalar fields by vtable slot.
struct TestOptions {
  schema::OptionsType type = schema::OptionsType::kNone;
  std::vector<std::pair<uint16_t, int32_t>> ints;
  std::vector<std::pair<uint16_t, int8_t>> bytes;
};

class TestModelBuilder {
 public:
  // A tensor of `type` (the file's number) without data; returns its index.
  int AddTensor(std::vector<int> shape, int8_t type = 0);
  // A tensor with `bytes` as its buffer.
  int AddRawConstant(std::vector<int> shape, int8_t type, std::vector<uint8_t> bytes);
  int AddConstant(std::vector<int> shape, const std::vector<float>& values);
  int AddInt32Constant(std::vector<int> shape, const std::vector<int32_t>& values);
  int AddFp16Constant(std::vector<int> shape, const std::vector<uint16_t>& values);

  void AddOperator(BuiltinOperator code, std::vector<int> inputs, std::vector<int> outputs,
                   TestOptions options = {});
  void AddCustomOperator(std::string name, int version, std::vector<int> inputs,
                         std::vector<int> outputs, std::vector<uint8_t> options = {});
  void SetGraph(std::vector<int> inputs, std::vector<int> outputs);

  std::vector<uint8_t> Build() const;

 private:
  struct Tensor {
    std::vector<int> shape;
    int8_t type;
    int buffer;
  };
  struct Op {
    int32_t code;
    std::string custom_name;
    int version;
    std::vector<int> inputs, outputs;
    TestOptions options;
    std::vector<uint8_t> custom_options;
  };
  std::vector<std::vector<uint8_t>> buffers_ = {{}};  // buffer 0: the empty sentinel
  std::vector<Tensor> tensors_;
  std::vector<Op> ops_;
  std::vector<int> inputs_, outputs_;
};

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_TEST_MODEL_BUILDER_H_
