// TensorsToFloatsCalculator: the values of a tensor as floats, optionally through a sigmoid
// (the face landmark model's face-presence score).
//
// Input:
//   TENSORS (std::vector<Tensor>): only the first tensor (float32) is read.
// Outputs, at least one of:
//   FLOAT (float): the tensor's one value; a tensor of another size fails the run.
//   FLOATS (std::vector<float>): all its values, in order.
// Options: TensorsToFloatsCalculatorOptions; `activation` SIGMOID maps x to 1 / (1 + e^-x).
//
// Example:
//   node {
//     calculator: "TensorsToFloatsCalculator"
//     input_stream: "TENSORS:face_flag_tensor"
//     output_stream: "FLOAT:face_presence_score"
//     options { [mediapipe.TensorsToFloatsCalculatorOptions.ext] { activation: SIGMOID } }
//   }

#include <cmath>
#include <memory>
#include <vector>

#include "mediapipe/calculators/tensor/tensors_to_floats_calculator.pb.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/formats/tensor.h"

namespace mediapipe {
namespace {

constexpr char kTensorsTag[] = "TENSORS";
constexpr char kFloatTag[] = "FLOAT";
constexpr char kFloatsTag[] = "FLOATS";

}  // namespace

class TensorsToFloatsCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK(cc->Inputs().HasTag(kTensorsTag)) << "The TENSORS input is required.";
    RET_CHECK(cc->Outputs().HasTag(kFloatTag) || cc->Outputs().HasTag(kFloatsTag))
        << "A FLOAT or FLOATS output is required.";
    cc->Inputs().Tag(kTensorsTag).Set<std::vector<Tensor>>();
    if (cc->Outputs().HasTag(kFloatTag)) cc->Outputs().Tag(kFloatTag).Set<float>();
    if (cc->Outputs().HasTag(kFloatsTag)) cc->Outputs().Tag(kFloatsTag).Set<std::vector<float>>();
    cc->SetTimestampOffset(TimestampDiff(0));
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    const auto& input = cc->Inputs().Tag(kTensorsTag);
    if (input.IsEmpty()) return absl::OkStatus();
    const auto& tensors = input.Get<std::vector<Tensor>>();
    RET_CHECK(!tensors.empty()) << "No tensor to read.";
    RET_CHECK(tensors[0].element_type() == Tensor::ElementType::kFloat32);
    const float* raw = tensors[0].GetCpuReadView().buffer<float>();
    std::vector<float> values(raw, raw + tensors[0].shape().num_elements());
    if (cc->Options<TensorsToFloatsCalculatorOptions>().activation() ==
        TensorsToFloatsCalculatorOptions::SIGMOID) {
      for (float& value : values) value = 1.0f / (1.0f + std::exp(-value));
    }
    if (cc->Outputs().HasTag(kFloatTag)) {
      RET_CHECK_EQ(values.size(), 1u) << "FLOAT needs a tensor of exactly one value.";
      cc->Outputs().Tag(kFloatTag).AddPacket(MakePacket<float>(values[0]).At(cc->InputTimestamp()));
    }
    if (cc->Outputs().HasTag(kFloatsTag)) {
      cc->Outputs()
          .Tag(kFloatsTag)
          .AddPacket(MakePacket<std::vector<float>>(std::move(values)).At(cc->InputTimestamp()));
    }
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(TensorsToFloatsCalculator);

}  // namespace mediapipe
