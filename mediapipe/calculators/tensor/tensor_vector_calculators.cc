// The Tensor variants of the loop, split and concatenate calculators (the templates live in
// mediapipe/calculators/core). MediaPipe's legacy TfLiteTensor names are registered too: their
// graphs carry the same tensors here.

#include <vector>

#include "mediapipe/calculators/core/begin_loop_calculator.h"
#include "mediapipe/calculators/core/concatenate_vector_calculator.h"
#include "mediapipe/calculators/core/end_loop_calculator.h"
#include "mediapipe/calculators/core/split_vector_calculator.h"
#include "mediapipe/framework/formats/tensor.h"

namespace mediapipe {

using BeginLoopTensorCalculator = BeginLoopCalculator<std::vector<Tensor>>;
REGISTER_CALCULATOR(BeginLoopTensorCalculator);

using EndLoopTensorCalculator = EndLoopCalculator<std::vector<Tensor>>;
REGISTER_CALCULATOR(EndLoopTensorCalculator);
using EndLoopTfLiteTensorCalculator = EndLoopCalculator<std::vector<Tensor>>;
REGISTER_CALCULATOR(EndLoopTfLiteTensorCalculator);

using ConcatenateTensorVectorCalculator = ConcatenateVectorCalculator<Tensor>;
REGISTER_CALCULATOR(ConcatenateTensorVectorCalculator);
using ConcatenateTfLiteTensorVectorCalculator = ConcatenateVectorCalculator<Tensor>;
REGISTER_CALCULATOR(ConcatenateTfLiteTensorVectorCalculator);

using SplitTensorVectorCalculator = SplitVectorCalculator<Tensor>;
REGISTER_CALCULATOR(SplitTensorVectorCalculator);
using SplitTfLiteTensorVectorCalculator = SplitVectorCalculator<Tensor>;
REGISTER_CALCULATOR(SplitTfLiteTensorVectorCalculator);

}  // namespace mediapipe
