// File: mediapipe/util/tflite/naive_reference.h
//
// A deliberately plain interpreter for tests: every operator, the custom ones included, is a
// direct loop over its definition, accumulating in double, with nothing shared with the
// runner's execution path but the parsed model. The runner's results are checked against it.

#ifndef MEDIAPIPE_UTIL_TFLITE_NAIVE_REFERENCE_H_
#define MEDIAPIPE_UTIL_TFLITE_NAIVE_REFERENCE_H_

#include <vector>

#include "absl/status/statusor.h"
#include "mediapipe/util/tflite/model.h"

namespace mediapipe::tflite {

// Runs `model` (as ParseModel returns it) on `inputs` (one per graph input, dense) and returns
// the graph outputs. Slow: seconds for a face model.
absl::StatusOr<std::vector<std::vector<float>>> RunNaiveReference(
    const Model& model, const std::vector<std::vector<float>>& inputs);

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_NAIVE_REFERENCE_H_
