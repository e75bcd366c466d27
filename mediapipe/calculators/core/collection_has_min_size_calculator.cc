/*
 * Registers CollectionHasMinSizeCalculator for vectors of ClassificationList,
 * NormalizedLandmarkList and NormalizedRect, each under the alias name graph configs use.
 */
#include "mediapipe/calculators/core/collection_has_min_size_calculator.h"

#include <vector>

#include "mediapipe/framework/formats/classification.pb.h"
#include "mediapipe/framework/formats/landmark.pb.h"
#include "mediapipe/framework/formats/rect.pb.h"

namespace mediapipe {

using ClassificationListVectorHasMinSizeCalculator =
    CollectionHasMinSizeCalculator<std::vector<ClassificationList>>;
REGISTER_CALCULATOR(ClassificationListVectorHasMinSizeCalculator);

using NormalizedLandmarkListVectorHasMinSizeCalculator =
    CollectionHasMinSizeCalculator<std::vector<NormalizedLandmarkList>>;
REGISTER_CALCULATOR(NormalizedLandmarkListVectorHasMinSizeCalculator);

using NormalizedRectVectorHasMinSizeCalculator =
    CollectionHasMinSizeCalculator<std::vector<NormalizedRect>>;
// The variant the min-size tests drive through its ITERABLE input.
REGISTER_CALCULATOR(NormalizedRectVectorHasMinSizeCalculator);

}  // namespace mediapipe
