/*
 * Checks a model's flatbuffer structure once, on an 8-byte-aligned copy when the string's storage
 * is not aligned, and then keeps the original string.
 */
#include "mediapipe/util/tflite/flatbuffer_model.h"

#include <cstring>
#include <vector>

#include "absl/memory/memory.h"
#include "absl/status/status.h"
#include "mediapipe/util/tflite/schema.h"

namespace mediapipe::tflite {

absl::StatusOr<std::unique_ptr<FlatBufferModel>> FlatBufferModel::BuildFromBuffer(
    std::string bytes) {
  // The verifier reads scalars in place; a string's bytes need not be 8-byte aligned.
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  std::vector<uint64_t> aligned;
  if (reinterpret_cast<uintptr_t>(data) % alignof(uint64_t) != 0) {
    // Rounds up by one word so the copy fits any size. For example, 13 bytes take 13 / 8 + 1 = 2
    // words.
    aligned.resize(bytes.size() / sizeof(uint64_t) + 1);
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
    data = reinterpret_cast<const uint8_t*>(aligned.data());
  }
  if (schema::VerifyModel(data, bytes.size()) == nullptr) {
    return absl::InvalidArgumentError(
        "The data is not a TensorFlow Lite model, or it is truncated or corrupt.");
  }
  return absl::WrapUnique(new FlatBufferModel(std::move(bytes)));
}

}  // namespace mediapipe::tflite
