// File: mediapipe/util/tflite/flatbuffer_model.h
//
// FlatBufferModel: the bytes of a .tflite file whose flatbuffer structure has been checked, as
// TfLiteModelCalculator hands a model to InferenceCalculator on the MODEL side packet
// (MediaPipe's TfLiteModelPtr). The full check of the model happens when a ModelRunner loads
// it.
//
//   MP_ASSIGN_OR_RETURN(std::unique_ptr<FlatBufferModel> model,
//                       FlatBufferModel::BuildFromBuffer(std::move(blob)));
//   MP_ASSIGN_OR_RETURN(auto runner, ModelRunner::Load(model->data(), resolver));

#ifndef MEDIAPIPE_UTIL_TFLITE_FLATBUFFER_MODEL_H_
#define MEDIAPIPE_UTIL_TFLITE_FLATBUFFER_MODEL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "absl/types/span.h"

namespace mediapipe::tflite {

class FlatBufferModel {
 public:
  // Takes `bytes` and checks its flatbuffer structure; InvalidArgument if it is not a
  // TensorFlow Lite model, or is truncated or corrupt.
  static absl::StatusOr<std::unique_ptr<FlatBufferModel>> BuildFromBuffer(std::string bytes);

  absl::Span<const uint8_t> data() const {
    return absl::MakeConstSpan(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
  }

 private:
  explicit FlatBufferModel(std::string bytes) : bytes_(std::move(bytes)) {}
  const std::string bytes_;
};

}  // namespace mediapipe::tflite

namespace mediapipe {
// The type of the MODEL side packet, as MediaPipe names it.
using TfLiteModelPtr =
    std::unique_ptr<tflite::FlatBufferModel, std::function<void(tflite::FlatBufferModel*)>>;
}  // namespace mediapipe

#endif  // MEDIAPIPE_UTIL_TFLITE_FLATBUFFER_MODEL_H_
