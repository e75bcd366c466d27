/*
 * Stores custom-kernel factories keyed by (name, version) and builds the default resolver with
 * three MediaPipe custom operators.
 */
#include "mediapipe/util/tflite/op_resolver.h"

#include <string>

#include "mediapipe/util/tflite/landmarks_to_transform_matrix.h"
#include "mediapipe/util/tflite/transform_landmarks.h"
#include "mediapipe/util/tflite/transform_tensor_bilinear.h"

namespace mediapipe::tflite {

void OpResolver::AddCustom(absl::string_view name, int version, CustomOpFactory factory) {
  // operator[] inserts or overwrites, so a later registration of the same pair wins.
  custom_[{std::string(name), version}] = factory;
}

CustomOpFactory OpResolver::FindCustom(absl::string_view name, int version) const {
  // Both the name and the version must match exactly; the same name at another version yields
  // nullptr.
  auto it = custom_.find(std::make_pair(std::string(name), version));
  return it == custom_.end() ? nullptr : it->second;
}

OpResolver MediaPipeOpResolver() {
  OpResolver resolver;
  resolver.AddCustom("Landmarks2TransformMatrix", 2, &CreateLandmarksToTransformMatrix);
  resolver.AddCustom("TransformTensorBilinear", 2, &CreateTransformTensorBilinear);
  resolver.AddCustom("TransformLandmarks", 2, &CreateTransformLandmarks);
  return resolver;
}

}  // namespace mediapipe::tflite
