#ifndef MEDIAPIPE_CALCULATORS_CORE_COLLECTION_HAS_MIN_SIZE_CALCULATOR_H_
#define MEDIAPIPE_CALCULATORS_CORE_COLLECTION_HAS_MIN_SIZE_CALCULATOR_H_

#include "mediapipe/calculators/core/collection_has_min_size_calculator.pb.h"
#include "mediapipe/framework/calculator_framework.h"

namespace mediapipe {

// Tells whether a collection has at least `min_size` elements.
//
// Inputs:  ITERABLE (IterableT, required).
// Side packets: optionally one untagged int, which replaces `min_size`.
// Outputs: one untagged bool at the input timestamp.
// Options: CollectionHasMinSizeCalculatorOptions. A negative size is an error.
//
// Example:
//   node {
//     calculator: "NormalizedRectVectorHasMinSizeCalculator"
//     input_stream: "ITERABLE:prev_face_rects"
//     input_side_packet: "num_faces"
//     output_stream: "prev_has_enough_faces"
//   }
//
// A variant for another collection type is registered beside that type:
//   using FooVectorHasMinSizeCalculator = CollectionHasMinSizeCalculator<std::vector<Foo>>;
//   REGISTER_CALCULATOR(FooVectorHasMinSizeCalculator);
template <typename IterableT>
class CollectionHasMinSizeCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK(cc->Inputs().HasTag("ITERABLE")) << "ITERABLE input is required.";
    RET_CHECK_EQ(cc->Inputs().NumEntries(), 1) << "Only the ITERABLE input is supported.";
    RET_CHECK_EQ(cc->Outputs().NumEntries(), 1) << "One output is required.";
    RET_CHECK_LE(cc->InputSidePackets().NumEntries(), 1) << "At most one size side packet.";
    RET_CHECK_GE(cc->Options<CollectionHasMinSizeCalculatorOptions>().min_size(), 0);
    cc->Inputs().Tag("ITERABLE").Set<IterableT>();
    cc->Outputs().Index(0).Set<bool>();
    if (cc->InputSidePackets().NumEntries() > 0)
      cc->InputSidePackets().Index(0).Set<int>().Optional();
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    min_size_ = cc->Options<CollectionHasMinSizeCalculatorOptions>().min_size();
    if (cc->InputSidePackets().NumEntries() > 0 && !cc->InputSidePackets().Index(0).IsEmpty()) {
      min_size_ = cc->InputSidePackets().Index(0).Get<int>();
    }
    RET_CHECK_GE(min_size_, 0) << "The minimum size must not be negative.";
    cc->SetOffset(TimestampDiff(0));
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    const auto& input = cc->Inputs().Tag("ITERABLE");
    if (input.IsEmpty()) return absl::OkStatus();
    const bool has_min_size =
        input.template Get<IterableT>().size() >= static_cast<size_t>(min_size_);
    cc->Outputs().Index(0).AddPacket(MakePacket<bool>(has_min_size).At(cc->InputTimestamp()));
    return absl::OkStatus();
  }

 private:
  int min_size_ = 0;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_CALCULATORS_CORE_COLLECTION_HAS_MIN_SIZE_CALCULATOR_H_
