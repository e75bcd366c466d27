// File: mediapipe/util/tflite/custom_op_options.h
//
// Reading custom operators' options (a FlexBuffer map) and checking their declared shapes.

#ifndef MEDIAPIPE_UTIL_TFLITE_CUSTOM_OP_OPTIONS_H_
#define MEDIAPIPE_UTIL_TFLITE_CUSTOM_OP_OPTIONS_H_

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "flatbuffers/flexbuffers.h"

namespace mediapipe::tflite {

// Verifies `options` and returns its root map. The map points into `options`.
absl::StatusOr<flexbuffers::Map> ReadOptionsMap(absl::Span<const uint8_t> options);

// The integers of a typed or untyped vector; empty for anything else (a missing key too).
std::vector<int> ReadIntVector(const flexbuffers::Reference& value);

// OK if `shape` equals `expected`, else InvalidArgument naming `what`.
absl::Status CheckShape(absl::string_view what, const std::vector<int>& shape,
                        std::initializer_list<int> expected);

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_CUSTOM_OP_OPTIONS_H_
