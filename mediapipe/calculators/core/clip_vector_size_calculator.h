#ifndef MEDIAPIPE_CALCULATORS_CORE_CLIP_VECTOR_SIZE_CALCULATOR_H_
#define MEDIAPIPE_CALCULATORS_CORE_CLIP_VECTOR_SIZE_CALCULATOR_H_

#include <algorithm>
#include <type_traits>
#include <vector>

#include "mediapipe/calculators/core/clip_vector_size_calculator.pb.h"
#include "mediapipe/framework/calculator_framework.h"

namespace mediapipe {

// Keeps the first `max_vec_size` elements of a vector.
//
// Inputs:  one untagged std::vector<T>.
// Side packets: optionally one untagged int, which replaces `max_vec_size`.
// Outputs: one untagged std::vector<T> at the input timestamp.
// Options: ClipVectorSizeCalculatorOptions. A size below 1 is an error.
//
// Example:
//   node {
//     calculator: "ClipDetectionVectorSizeCalculator"
//     input_stream: "all_face_detections"
//     output_stream: "face_detections"
//     input_side_packet: "num_faces"
//   }
//
// A variant for another element type is registered beside that type:
//   using ClipFooVectorSizeCalculator = ClipVectorSizeCalculator<Foo>;
//   REGISTER_CALCULATOR(ClipFooVectorSizeCalculator);
template <typename T>
class ClipVectorSizeCalculator : public CalculatorBase {
  // Elements are copied out of the shared input packet; move-only types such
  // as Tensor need packets that can hand over their payload.
  static_assert(std::is_copy_constructible_v<T>, "The element type must be copyable.");

 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK_EQ(cc->Inputs().NumEntries(), 1) << "One input vector is required.";
    RET_CHECK_EQ(cc->Outputs().NumEntries(), 1) << "One output vector is required.";
    RET_CHECK_LE(cc->InputSidePackets().NumEntries(), 1) << "At most one size side packet.";
    if (cc->Options<ClipVectorSizeCalculatorOptions>().max_vec_size() < 1) {
      return absl::InternalError("max_vec_size should be greater than or equal to 1.");
    }
    cc->Inputs().Index(0).Set<std::vector<T>>();
    cc->Outputs().Index(0).Set<std::vector<T>>();
    if (cc->InputSidePackets().NumEntries() > 0)
      cc->InputSidePackets().Index(0).Set<int>().Optional();
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    max_vec_size_ = cc->Options<ClipVectorSizeCalculatorOptions>().max_vec_size();
    if (cc->InputSidePackets().NumEntries() > 0 && !cc->InputSidePackets().Index(0).IsEmpty()) {
      max_vec_size_ = cc->InputSidePackets().Index(0).Get<int>();
    }
    if (max_vec_size_ < 1) {
      return absl::InternalError("max_vec_size should be greater than or equal to 1.");
    }
    cc->SetOffset(TimestampDiff(0));
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    if (cc->Inputs().Index(0).IsEmpty()) return absl::OkStatus();
    const auto& input = cc->Inputs().Index(0).Get<std::vector<T>>();
    const size_t size = std::min(input.size(), static_cast<size_t>(max_vec_size_));
    cc->Outputs().Index(0).Add(new std::vector<T>(input.begin(), input.begin() + size),
                               cc->InputTimestamp());
    return absl::OkStatus();
  }

 private:
  int max_vec_size_ = 1;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_CALCULATORS_CORE_CLIP_VECTOR_SIZE_CALCULATOR_H_
