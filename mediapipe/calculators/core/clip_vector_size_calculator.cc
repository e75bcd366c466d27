/*
 * Registers ClipVectorSizeCalculator for Detection and NormalizedRect elements under the alias
 * names graph configs use as calculator names.
 */
#include "mediapipe/calculators/core/clip_vector_size_calculator.h"

#include "mediapipe/framework/formats/detection.pb.h"
#include "mediapipe/framework/formats/rect.pb.h"

namespace mediapipe {

using ClipDetectionVectorSizeCalculator = ClipVectorSizeCalculator<Detection>;
REGISTER_CALCULATOR(ClipDetectionVectorSizeCalculator);

using ClipNormalizedRectVectorSizeCalculator = ClipVectorSizeCalculator<NormalizedRect>;
REGISTER_CALCULATOR(ClipNormalizedRectVectorSizeCalculator);

}  // namespace mediapipe
