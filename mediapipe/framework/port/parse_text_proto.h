#ifndef MEDIAPIPE_FRAMEWORK_PORT_PARSE_TEXT_PROTO_H_
#define MEDIAPIPE_FRAMEWORK_PORT_PARSE_TEXT_PROTO_H_

#include <string>

#include "absl/status/statusor.h"
#include "google/protobuf/text_format.h"
#include "mediapipe/framework/port/logging.h"

namespace mediapipe {

// Parses text-format `input` as a T, or an InvalidArgument error.
template <typename T>
absl::StatusOr<T> ParseTextProto(const std::string& input) {
  T result;
  if (!google::protobuf::TextFormat::ParseFromString(input, &result)) {
    return absl::InvalidArgumentError("Could not parse the text proto.");
  }
  return result;
}

// For literals written in code and tests only: aborts on a parse error.
template <typename T>
T ParseTextProtoOrDie(const std::string& input) {
  T result;
  CHECK(google::protobuf::TextFormat::ParseFromString(input, &result)) << input;
  return result;
}

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_PORT_PARSE_TEXT_PROTO_H_
