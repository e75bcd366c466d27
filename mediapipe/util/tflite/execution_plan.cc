/*
 * Turns a parsed model into an ExecutionPlan in one pass over its operators. PlanExecution first
 * rewrites the model by dropping each STRIDED_SLICE that copies its whole input. It then gives
 * each operator the highest stage among the non-constant tensors it reads, so a custom operator's
 * or a concatenation's result pushes its readers into the next stage. A per-tensor flag collects
 * the tensors the runner must hold. PlaceConcatenations then lays concatenation pieces inside
 * their result's buffer, and only after that do the other flagged tensors get buffers of their
 * own.
 */
#include "mediapipe/util/tflite/execution_plan.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "mediapipe/framework/port/status_macros.h"

namespace mediapipe::tflite {
namespace {

bool IsConstant(const Model& model, int tensor) { return model.tensors[tensor].is_constant(); }

// True if `op` (a STRIDED_SLICE) copies its whole input.
absl::StatusOr<bool> IsIdentitySlice(const Model& model, const Operator& op) {
  // Input 0 is the sliced tensor and inputs 1 to 3 are its begin, end and strides. A negative
  // index marks an absent input, which has no shape to compare.
  if (op.inputs.size() != 4 || op.outputs.size() != 1 || op.inputs[0] < 0) {
    return absl::InvalidArgumentError("STRIDED_SLICE needs four inputs and one output.");
  }
  const std::vector<int>& shape = model.tensors[op.inputs[0]].shape;
  const int rank = static_cast<int>(shape.size());
  const int32_t* bounds[3];  // begin, end, strides
  for (int i = 0; i < 3; ++i) {
    const int t = op.inputs[i + 1];
    // Each bound tensor must hold exactly rank values, so the loop below can index bounds[i][d]
    // for every d < rank.
    if (t < 0 || model.tensors[t].int_data.size() != static_cast<size_t>(rank)) {
      return absl::InvalidArgumentError(
          "STRIDED_SLICE bounds must be int32 constants with one value per dimension.");
    }
    bounds[i] = model.tensors[t].int_data.data();
  }
  const OperatorOptions& o = op.options;
  // These masks add, drop or expand dimensions, so the slice is not treated as a plain copy.
  if (o.ellipsis_mask != 0 || o.new_axis_mask != 0 || o.shrink_axis_mask != 0) return false;
  for (int d = 0; d < rank; ++d) {
    // A set bit d in begin_mask or end_mask ignores that bound: begin becomes 0 and end becomes
    // the full extent. For example, end {0, 2, 3} with end_mask 1 gives ends 1, 2, 3 for shape [1,
    // 2, 3].
    const int64_t begin = (o.begin_mask >> d) & 1 ? 0 : bounds[0][d];
    const int64_t end = (o.end_mask >> d) & 1 ? shape[d] : bounds[1][d];
    // An end past the extent still covers the whole dimension, so only end < shape[d] fails.
    if (begin != 0 || end < shape[d] || bounds[2][d] != 1) return false;
  }
  return model.tensors[op.outputs[0]].shape == shape;
}

// Drops identity slices; every later reader of a slice's output reads its input instead.
absl::Status RemoveIdentitySlices(Model& model) {
  // replacement[t] is the tensor that readers of t read instead; it starts as the identity map.
  std::vector<int> replacement(model.tensors.size());
  std::iota(replacement.begin(), replacement.end(), 0);
  std::vector<Operator> kept;
  for (Operator& op : model.operators) {
    // Inputs are redirected before the slice test, so a slice of a removed slice maps straight to
    // the original tensor.
    for (int& t : op.inputs) {
      if (t >= 0) t = replacement[t];
    }
    if (op.code != BuiltinOperator::kStridedSlice) {
      kept.push_back(std::move(op));
      continue;
    }
    MP_ASSIGN_OR_RETURN(const bool identity, IsIdentitySlice(model, op));
    if (!identity) {
      return absl::UnimplementedError(
          "Only STRIDED_SLICE that copies its whole input is supported.");
    }
    // The slice is not kept. Its output now stands for its input, which was already redirected
    // above.
    replacement[op.outputs[0]] = op.inputs[0];
  }
  model.operators = std::move(kept);
  // A graph output written by a removed slice becomes the sliced tensor.
  for (int& t : model.outputs) t = replacement[t];
  return absl::OkStatus();
}

// Checks a concatenation's shapes and that its pieces are contiguous in the result.
absl::Status CheckConcatenation(const Model& model, const Operator& op) {
  if (op.inputs.empty() || op.outputs.size() != 1) {
    return absl::InvalidArgumentError("CONCATENATION needs inputs and one output.");
  }
  const std::vector<int>& out = model.tensors[op.outputs[0]].shape;
  const int rank = static_cast<int>(out.size());
  // A negative axis counts from the end: axis -2 with rank 3 is 1.
  const int axis = op.options.axis < 0 ? op.options.axis + rank : op.options.axis;
  if (axis < 0 || axis >= rank) {
    return absl::InvalidArgumentError("CONCATENATION axis is out of range.");
  }
  int64_t axis_sum = 0;
  for (int t : op.inputs) {
    if (t < 0) return absl::InvalidArgumentError("CONCATENATION input is absent.");
    const std::vector<int>& in = model.tensors[t].shape;
    if (in.size() != out.size()) return absl::InvalidArgumentError("CONCATENATION rank mismatch.");
    for (int d = 0; d < rank; ++d) {
      if (d != axis && in[d] != out[d]) {
        return absl::InvalidArgumentError("CONCATENATION inputs differ off the axis.");
      }
    }
    axis_sum += in[axis];
  }
  if (axis_sum != out[axis]) {
    return absl::InvalidArgumentError("CONCATENATION output does not add up.");
  }
  // With every dimension before the axis equal to 1, each piece is one run of elements in the
  // row-major result. For example, [1, 2, 3] and [1, 4, 3] on axis 1 fill elements 0 to 5 and 6 to
  // 17.
  if (std::any_of(out.begin(), out.begin() + axis, [](int d) { return d != 1; }) ||
      op.options.activation != Activation::kNone) {
    return absl::UnimplementedError(
        "Only CONCATENATION of contiguous pieces without activation is supported.");
  }
  return absl::OkStatus();
}

// Gives the result of each concatenation a buffer and places its pieces inside it.
absl::Status PlaceConcatenations(const Model& model, ExecutionPlan& plan) {
  for (const Operator& op : model.operators) {
    if (op.code != BuiltinOperator::kConcatenation) continue;
    MP_RETURN_IF_ERROR(CheckConcatenation(model, op));
    // The new buffer's index is the count of buffers so far, and it holds exactly the result's
    // elements.
    const int buffer = static_cast<int>(plan.buffer_sizes.size());
    plan.buffer_sizes.push_back(model.tensors[op.outputs[0]].num_elements());
    plan.placements[op.outputs[0]] = {buffer, 0};
    size_t offset = 0;
    for (int t : op.inputs) {
      const bool is_input =
          std::find(model.inputs.begin(), model.inputs.end(), t) != model.inputs.end();
      // Each piece must be written in place by the operator that produces it. Constants and graph
      // inputs have no such operator. Here only earlier concatenations have placed tensors, so a
      // placed piece already sits in another result.
      if (IsConstant(model, t) || is_input || plan.placements[t].buffer != -1) {
        return absl::UnimplementedError(absl::StrCat(
            "CONCATENATION piece ", t, " is a constant, a graph input or placed elsewhere."));
      }
      plan.placements[t] = {buffer, offset};
      // Pieces are packed in input order: the first at offset 0, each later one at the running
      // element count.
      offset += model.tensors[t].num_elements();
    }
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<ExecutionPlan> PlanExecution(Model& model) {
  // Runs first, so the staging below sees only the operators that remain and the tensors their
  // readers now name.
  MP_RETURN_IF_ERROR(RemoveIdentitySlices(model));
  const size_t num_tensors = model.tensors.size();
  ExecutionPlan plan;
  plan.placements.resize(num_tensors);

  // A tensor's stage is the stage that writes it: custom operators' and concatenations' results
  // belong to the stage after the one that runs them.
  std::vector<int> stage_of(num_tensors, 0);
  std::vector<bool> needs_buffer(num_tensors, false);
  // The runner passes graph inputs and outputs in and out, so these tensors always need buffers.
  for (int t : model.inputs) needs_buffer[t] = true;
  for (int t : model.outputs) needs_buffer[t] = true;
  for (size_t i = 0; i < model.operators.size(); ++i) {
    const Operator& op = model.operators[i];
    int stage = 0;
    for (int t : op.inputs) {
      // Constants belong to no stage, so an operator that reads only constants and graph inputs
      // lands in stage 0.
      if (t >= 0 && !IsConstant(model, t)) stage = std::max(stage, stage_of[t]);
    }
    // stage can exceed the last existing stage by one when it reads the result of a custom
    // operator or a concatenation.
    if (plan.stages.size() <= static_cast<size_t>(stage)) plan.stages.resize(stage + 1);
    const bool custom = op.code == BuiltinOperator::kCustom;
    // A concatenation goes into neither list. No operator computes it; its pieces are written in
    // place.
    const bool in_xnnpack = !custom && op.code != BuiltinOperator::kConcatenation;
    if (custom) plan.stages[stage].custom_operators.push_back(static_cast<int>(i));
    if (in_xnnpack) plan.stages[stage].xnn_operators.push_back(static_cast<int>(i));
    for (int t : op.inputs) {
      if (t < 0 || IsConstant(model, t)) continue;
      // An XNNPACK operator's input stays inside the runtime only when the same stage wrote it.
      // Custom operators and concatenations need every computed input in a buffer. For example, a
      // tensor written in stage 0 and read by an operator in stage 1 gets a buffer.
      if (!in_xnnpack || stage_of[t] != stage) needs_buffer[t] = true;
    }
    for (int t : op.outputs) {
      stage_of[t] = in_xnnpack ? stage : stage + 1;
      if (!in_xnnpack) needs_buffer[t] = true;
    }
  }

  // Must come before the loop below. That loop skips the pieces placed here, so they do not get
  // separate buffers that the concatenation's result would never see.
  MP_RETURN_IF_ERROR(PlaceConcatenations(model, plan));
  for (size_t t = 0; t < num_tensors; ++t) {
    if (!needs_buffer[t] || plan.placements[t].buffer != -1) continue;
    // Each remaining flagged tensor gets a buffer of its own, of exactly its element count,
    // starting at offset 0.
    plan.placements[t] = {static_cast<int>(plan.buffer_sizes.size()), 0};
    plan.buffer_sizes.push_back(model.tensors[t].num_elements());
  }
  return plan;
}

}  // namespace mediapipe::tflite
