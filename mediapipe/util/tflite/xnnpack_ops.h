// File: mediapipe/util/tflite/xnnpack_ops.h
//
// Defines one builtin operator as XNNPACK nodes: CONV_2D, DEPTHWISE_CONV_2D, MAX_POOL_2D, ADD,
// MUL, RELU, PRELU, PAD and RESHAPE. Every operand's shape is checked against the operator's
// semantics first, since XNNPACK sizes its work by the declared shapes and a mismatch would
// make it read or write out of bounds.

#ifndef MEDIAPIPE_UTIL_TFLITE_XNNPACK_OPS_H_
#define MEDIAPIPE_UTIL_TFLITE_XNNPACK_OPS_H_

#include "absl/status/status.h"
#include "mediapipe/util/tflite/model.h"
#include "mediapipe/util/tflite/xnnpack_values.h"

namespace mediapipe::tflite {

// Adds `op` to the subgraph behind `values`. InvalidArgument for inconsistent operands,
// Unimplemented for operators or operand kinds this runtime does not run (for example a
// convolution with computed weights).
absl::Status DefineXnnpackOperator(const Model& model, const Operator& op, XnnpackValues& values,
                                   xnn_subgraph_t subgraph);

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_XNNPACK_OPS_H_
