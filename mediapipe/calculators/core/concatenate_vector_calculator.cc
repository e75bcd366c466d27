/*
 * Instantiates ConcatenateVectorCalculator for bools, floats, int32_t, uint64_t, detections,
 * classification lists and landmark types, and registers each under the alias name graph configs
 * use. Every variant joins single elements or vectors of its type from its inputs into one output
 * vector.
 */
#include "mediapipe/calculators/core/concatenate_vector_calculator.h"

#include <cstdint>

#include "mediapipe/framework/formats/classification.pb.h"
#include "mediapipe/framework/formats/detection.pb.h"
#include "mediapipe/framework/formats/landmark.pb.h"

// The variants over RenderData, Tensor and TfLiteTensor are registered where
// those types live.
namespace mediapipe {

using ConcatenateBoolVectorCalculator = ConcatenateVectorCalculator<bool>;
// Builds a std::vector<bool>, so elements are stored as bits and copied in by value.
REGISTER_CALCULATOR(ConcatenateBoolVectorCalculator);

using ConcatenateClassificationListVectorCalculator =
    ConcatenateVectorCalculator<ClassificationList>;
REGISTER_CALCULATOR(ConcatenateClassificationListVectorCalculator);

using ConcatenateDetectionVectorCalculator = ConcatenateVectorCalculator<Detection>;
REGISTER_CALCULATOR(ConcatenateDetectionVectorCalculator);

using ConcatenateFloatVectorCalculator = ConcatenateVectorCalculator<float>;
REGISTER_CALCULATOR(ConcatenateFloatVectorCalculator);

using ConcatenateInt32VectorCalculator = ConcatenateVectorCalculator<int32_t>;
REGISTER_CALCULATOR(ConcatenateInt32VectorCalculator);

// MediaPipe's misspelt name, kept for graphs that use it; normalized lists.
using ConcatenateLandmarListVectorCalculator = ConcatenateVectorCalculator<NormalizedLandmarkList>;
REGISTER_CALCULATOR(ConcatenateLandmarListVectorCalculator);

using ConcatenateLandmarkListVectorCalculator = ConcatenateVectorCalculator<LandmarkList>;
REGISTER_CALCULATOR(ConcatenateLandmarkListVectorCalculator);

// Named "Landmark" but, as in MediaPipe, over normalized landmarks.
using ConcatenateLandmarkVectorCalculator = ConcatenateVectorCalculator<NormalizedLandmark>;
REGISTER_CALCULATOR(ConcatenateLandmarkVectorCalculator);

using ConcatenateNormalizedLandmarkListVectorCalculator =
    ConcatenateVectorCalculator<NormalizedLandmarkList>;
// Same element type as the misspelt alias; both names register separate entries for one template
// instantiation.
REGISTER_CALCULATOR(ConcatenateNormalizedLandmarkListVectorCalculator);

using ConcatenateUInt64VectorCalculator = ConcatenateVectorCalculator<uint64_t>;
// Inputs may carry a single uint64_t or a vector of them, decided per packet.
REGISTER_CALCULATOR(ConcatenateUInt64VectorCalculator);

}  // namespace mediapipe
