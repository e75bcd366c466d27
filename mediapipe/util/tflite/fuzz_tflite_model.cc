// Feeds arbitrary bytes to the model loader and, when they load, runs the model once: loading
// must reject anything that would make XNNPACK or a custom kernel read or write out of bounds.

#include <cstddef>
#include <cstdint>

#include "mediapipe/util/tflite/model_runner.h"
#include "mediapipe/util/tflite/op_resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto* resolver =
      new mediapipe::tflite::OpResolver(mediapipe::tflite::MediaPipeOpResolver());
  auto runner = mediapipe::tflite::ModelRunner::Load(absl::MakeConstSpan(data, size), *resolver);
  if (runner.ok()) (*runner)->Invoke().IgnoreError();
  return 0;
}
