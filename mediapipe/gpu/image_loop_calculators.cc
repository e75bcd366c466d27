// The loop calculators over Image, registered beside the GPU image types.

#include <vector>

#include "mediapipe/calculators/core/end_loop_calculator.h"
#include "mediapipe/framework/formats/image.h"

namespace mediapipe {

// Collects the Images of a loop into a std::vector<Image>.
using EndLoopImageCalculator = EndLoopCalculator<std::vector<Image>>;
REGISTER_CALCULATOR(EndLoopImageCalculator);

}  // namespace mediapipe
