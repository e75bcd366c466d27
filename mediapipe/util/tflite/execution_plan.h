// File: mediapipe/util/tflite/execution_plan.h
//
// How the runner executes a model: which operators go into which XNNPACK runtime, which run as
// custom kernels between runtimes, and where each tensor that XNNPACK does not keep to itself
// lives.
//
// XNNPACK runs a whole subgraph per invoke and cannot host custom operators, so operators are
// grouped into stages: a stage is one XNNPACK runtime followed by the custom operators that
// read only what that runtime and earlier stages wrote. Operators that read a custom
// operator's result land in a later stage. Tensors that cross a stage boundary, the model's
// inputs and outputs, and custom operators' operands live in buffers that the runner owns;
// everything else is XNNPACK's business.
//
// This XNNPACK has no concatenation node, so a concatenation whose pieces are contiguous (all
// dimensions before the axis are 1) costs nothing: each piece is written straight into its
// place in the result's buffer. An identity STRIDED_SLICE is removed and its readers read the
// sliced tensor.

#ifndef MEDIAPIPE_UTIL_TFLITE_EXECUTION_PLAN_H_
#define MEDIAPIPE_UTIL_TFLITE_EXECUTION_PLAN_H_

#include <cstddef>
#include <vector>

#include "absl/status/statusor.h"
#include "mediapipe/util/tflite/model.h"

namespace mediapipe::tflite {

struct ExecutionPlan {
  struct Stage {
    std::vector<int> xnn_operators;     // indices into Model::operators, in model order
    std::vector<int> custom_operators;  // run after the stage's XNNPACK runtime, in model order
  };
  // Where a tensor lives: element `offset` of buffer `buffer`. buffer = -1 for constants and
  // for tensors that stay inside one XNNPACK runtime.
  struct Placement {
    int buffer = -1;
    size_t offset = 0;
  };

  std::vector<Stage> stages;
  std::vector<Placement> placements;  // one per tensor
  std::vector<size_t> buffer_sizes;   // in elements
};

// Plans the execution of `model`. First rewrites `model`: identity slices are removed and their
// readers (and the graph outputs) refer to the sliced tensor instead. Unimplemented for a
// STRIDED_SLICE that is not an identity or a concatenation that cannot be laid out in place;
// InvalidArgument for inconsistent shapes of either.
absl::StatusOr<ExecutionPlan> PlanExecution(Model& model);

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_EXECUTION_PLAN_H_
