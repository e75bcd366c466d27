#ifndef MEDIAPIPE_CALCULATORS_CORE_CONCATENATE_VECTOR_CALCULATOR_H_
#define MEDIAPIPE_CALCULATORS_CORE_CONCATENATE_VECTOR_CALCULATOR_H_

#include <memory>
#include <type_traits>
#include <vector>

#include "mediapipe/calculators/core/concatenate_vector_calculator.pb.h"
#include "mediapipe/framework/calculator_framework.h"

namespace mediapipe {

// Joins its inputs into one vector, in input order.
//
// Inputs:  untagged streams, each carrying either a T or a std::vector<T>
//          (checked per packet: the graph cannot declare "one of two types").
// Outputs: one untagged std::vector<T> at the input timestamp; inputs without
//          a packet there contribute nothing, so the vector may be empty.
// Options: ConcatenateVectorCalculatorOptions: with `only_emit_if_all_present`,
//          nothing is emitted unless every input has a packet.
//
// Example:
//   node {
//     calculator: "ConcatenateNormalizedLandmarkListVectorCalculator"
//     input_stream: "smoothed_face_landmarks"
//     output_stream: "multi_smoothed_face_landmarks"
//   }
//
// A variant for another element type is registered beside that type:
//   using ConcatenateFooVectorCalculator = ConcatenateVectorCalculator<Foo>;
//   REGISTER_CALCULATOR(ConcatenateFooVectorCalculator);
template <typename T>
class ConcatenateVectorCalculator : public CalculatorBase {
  // Elements are copied out of the shared input packet; move-only types such
  // as Tensor need packets that can hand over their payload.
  static_assert(std::is_copy_constructible_v<T>, "The element type must be copyable.");

 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK_NE(cc->Inputs().NumEntries(), 0) << "At least one input is required.";
    RET_CHECK_EQ(cc->Outputs().NumEntries(), 1) << "Exactly one output is required.";
    for (int i = 0; i < cc->Inputs().NumEntries(); ++i) cc->Inputs().Index(i).SetAny();
    cc->Outputs().Index(0).Set<std::vector<T>>();
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    only_emit_if_all_present_ =
        cc->Options<ConcatenateVectorCalculatorOptions>().only_emit_if_all_present();
    cc->SetOffset(TimestampDiff(0));
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    if (only_emit_if_all_present_) {
      for (const auto& input : cc->Inputs()) {
        if (input.IsEmpty()) return absl::OkStatus();
      }
    }
    auto output = std::make_unique<std::vector<T>>();
    for (const auto& input : cc->Inputs()) {
      if (input.IsEmpty()) continue;
      MP_RETURN_IF_ERROR(Append(input.Value(), output.get()))
          << "Input stream \"" << input.Name() << "\" must carry an element or a vector of them.";
    }
    cc->Outputs().Index(0).Add(output.release(), cc->InputTimestamp());
    return absl::OkStatus();
  }

 private:
  static absl::Status Append(const Packet& packet, std::vector<T>* output) {
    if (packet.ValidateAsType<T>().ok()) {
      output->push_back(packet.Get<T>());
      return absl::OkStatus();
    }
    MP_RETURN_IF_ERROR(packet.ValidateAsType<std::vector<T>>());
    const auto& values = packet.Get<std::vector<T>>();
    output->insert(output->end(), values.begin(), values.end());
    return absl::OkStatus();
  }

  bool only_emit_if_all_present_ = false;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_CALCULATORS_CORE_CONCATENATE_VECTOR_CALCULATOR_H_
