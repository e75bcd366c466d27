// File: mediapipe/util/tflite/op_resolver.h
//
// Custom operators by (name, version). The runner executes every builtin it knows on XNNPACK;
// a custom operator runs only if the resolver handed to `ModelRunner::Load` has a kernel for
// it. `MediaPipeOpResolver()` has the three custom operators of the face landmark model with
// attention.
//
//   OpResolver resolver = MediaPipeOpResolver();
//   MP_ASSIGN_OR_RETURN(auto runner, ModelRunner::Load(model_bytes, resolver));

#ifndef MEDIAPIPE_UTIL_TFLITE_OP_RESOLVER_H_
#define MEDIAPIPE_UTIL_TFLITE_OP_RESOLVER_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"

namespace mediapipe::tflite {

// What a custom kernel is created from: the operator's FlexBuffer options and the shapes of its
// tensors as the model declares them.
struct CustomOpContext {
  absl::Span<const uint8_t> options;
  std::vector<std::vector<int>> input_shapes;
  std::vector<std::vector<int>> output_shapes;
};

// One custom operator of one model, with its options parsed and its shapes checked.
class CustomOpKernel {
 public:
  virtual ~CustomOpKernel() = default;
  // Reads the inputs and fills the outputs, each laid out densely in the shape given at
  // creation. Cannot fail: everything that could go wrong was rejected by the factory.
  virtual void Invoke(absl::Span<const float* const> inputs,
                      absl::Span<float* const> outputs) const = 0;
};

// Makes a kernel, or says why the operator cannot run (InvalidArgument for bad options or
// shapes).
using CustomOpFactory =
    absl::StatusOr<std::unique_ptr<CustomOpKernel>> (*)(const CustomOpContext& context);

class OpResolver {
 public:
  // Adds or replaces the kernel factory of custom operator `name` at `version`.
  void AddCustom(absl::string_view name, int version, CustomOpFactory factory);
  // The factory of `name` at `version`, or nullptr.
  CustomOpFactory FindCustom(absl::string_view name, int version) const;

 private:
  absl::flat_hash_map<std::pair<std::string, int>, CustomOpFactory> custom_;
};

// A resolver with MediaPipe's custom operators: "Landmarks2TransformMatrix",
// "TransformTensorBilinear" and "TransformLandmarks", all at version 2.
OpResolver MediaPipeOpResolver();

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_OP_RESOLVER_H_
