// File: mediapipe/util/tflite/model_parser.h
//
// Reads a .tflite file into a `Model` (model.h).
//
//   MP_ASSIGN_OR_RETURN(Model model, ParseModel(file_bytes));
//
// Everything in the file is checked before it is used: the flatbuffer structure, every index,
// every constant's size against its shape, and the data flow between operators. A truncated or
// corrupt file yields InvalidArgument; a well-formed file that uses something this loader does
// not support (element types, ranks, fp16 outside DEQUANTIZE) yields Unimplemented.

#ifndef MEDIAPIPE_UTIL_TFLITE_MODEL_PARSER_H_
#define MEDIAPIPE_UTIL_TFLITE_MODEL_PARSER_H_

#include <cstdint>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "mediapipe/util/tflite/model.h"

namespace mediapipe::tflite {

// Largest rank of any tensor (XNNPACK's limit).
inline constexpr int kMaxTensorRank = 6;
// Bounds that keep a hostile file from making the runner allocate without limit: the elements
// of one tensor, and of all computed tensors together.
inline constexpr int64_t kMaxTensorElements = int64_t{1} << 24;
inline constexpr int64_t kMaxComputedElements = int64_t{1} << 26;

// Parses subgraph 0 of the model in `data` and folds its fp16 DEQUANTIZE constants to float.
// Keeps no pointer into `data`, which may have any alignment.
absl::StatusOr<Model> ParseModel(absl::Span<const uint8_t> data);

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_MODEL_PARSER_H_
