/*
 * Instantiates BeginLoopCalculator for vectors of detections, ints, normalized landmark lists,
 * normalized rects and uint64_t values, and registers each under its alias name so graph configs
 * can name it as a calculator.
 */
#include "mediapipe/calculators/core/begin_loop_calculator.h"

#include <cstdint>
#include <vector>

#include "mediapipe/framework/formats/detection.pb.h"
#include "mediapipe/framework/formats/landmark.pb.h"
#include "mediapipe/framework/formats/rect.pb.h"

// The variants over Matrix and Tensor are registered where those types live.
namespace mediapipe {

using BeginLoopDetectionCalculator = BeginLoopCalculator<std::vector<Detection>>;
REGISTER_CALCULATOR(BeginLoopDetectionCalculator);

using BeginLoopIntCalculator = BeginLoopCalculator<std::vector<int>>;
// Each int in the input vector becomes its own ITEM packet at the next loop timestamp.
REGISTER_CALCULATOR(BeginLoopIntCalculator);

using BeginLoopNormalizedLandmarkListVectorCalculator =
    BeginLoopCalculator<std::vector<NormalizedLandmarkList>>;
REGISTER_CALCULATOR(BeginLoopNormalizedLandmarkListVectorCalculator);

using BeginLoopNormalizedRectCalculator = BeginLoopCalculator<std::vector<NormalizedRect>>;
REGISTER_CALCULATOR(BeginLoopNormalizedRectCalculator);

using BeginLoopUint64tCalculator = BeginLoopCalculator<std::vector<uint64_t>>;
REGISTER_CALCULATOR(BeginLoopUint64tCalculator);

}  // namespace mediapipe
