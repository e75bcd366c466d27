// File: mediapipe/util/tflite/xnnpack_values.h
//
// The XNNPACK values of one subgraph, created on demand while its nodes are defined. Tensor t
// becomes: a static value if it is a constant; an external value with id t if the execution
// plan gives it a buffer (an external output if a node of this subgraph writes it, else an
// external input); otherwise an internal value.

#ifndef MEDIAPIPE_UTIL_TFLITE_XNNPACK_VALUES_H_
#define MEDIAPIPE_UTIL_TFLITE_XNNPACK_VALUES_H_

#include <cstdint>
#include <deque>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "mediapipe/util/tflite/execution_plan.h"
#include "mediapipe/util/tflite/model.h"
#include "xnnpack.h"

namespace mediapipe::tflite {

class XnnpackValues {
 public:
  // Keeps references to `model` and `plan`; the model's constants must outlive every runtime
  // created from `subgraph`. `subgraph` must reserve one external id per tensor.
  XnnpackValues(const Model& model, const ExecutionPlan& plan, xnn_subgraph_t subgraph)
      : model_(model), plan_(plan), subgraph_(subgraph) {}

  // The value a node reads for `tensor`. InvalidArgument if `tensor` is absent (-1) or is
  // neither a float constant, a placed tensor nor written earlier in this subgraph.
  absl::StatusOr<uint32_t> Input(int tensor);
  // The value a node writes for `tensor`.
  absl::StatusOr<uint32_t> Output(int tensor);
  // A static value of `dims` holding `data`, for operands the model does not store as XNNPACK
  // wants them (a missing bias, a reshaped slope). The data lives as long as this object.
  absl::StatusOr<uint32_t> Constant(const std::vector<size_t>& dims, std::vector<float> data);

  // Tensors defined as external values so far; each one's id is its tensor index.
  const std::vector<int>& external_tensors() const { return external_tensors_; }
  // Moves out the storage of the values made by Constant(); it must outlive the runtime.
  std::deque<std::vector<float>> TakeConstants() { return std::move(constants_); }

 private:
  absl::StatusOr<uint32_t> Define(int tensor, const void* data, uint32_t external_id,
                                  uint32_t flags);

  const Model& model_;
  const ExecutionPlan& plan_;
  const xnn_subgraph_t subgraph_;
  absl::flat_hash_map<int, uint32_t> ids_;  // by tensor
  std::vector<int> external_tensors_;
  std::deque<std::vector<float>> constants_;  // a deque: growing it never moves the vectors
};

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_XNNPACK_VALUES_H_
