#ifndef MEDIAPIPE_CALCULATORS_CORE_END_LOOP_CALCULATOR_H_
#define MEDIAPIPE_CALCULATORS_CORE_END_LOOP_CALCULATOR_H_

#include <memory>
#include <type_traits>

#include "mediapipe/framework/calculator_framework.h"

namespace mediapipe {

// Closes a loop opened by BeginLoopCalculator: collects the per-element
// results and emits them as one collection at the loop's input timestamp.
//
// Inputs:  ITEM (IterableT::value_type): results at loop timestamps; an
//          element may produce none.
//          BATCH_END (Timestamp): BeginLoop's end-of-collection signal.
// Outputs: ITERABLE (IterableT): the items collected since the previous
//          BATCH_END, in order, at the timestamp BATCH_END carries. When no
//          item arrived, no packet: only the bound moves past that timestamp.
//
// Example:
//   node {
//     calculator: "EndLoopNormalizedRectCalculator"
//     input_stream: "ITEM:face_rect_from_landmarks"
//     input_stream: "BATCH_END:loop_end_timestamp"
//     output_stream: "ITERABLE:face_rects_from_landmarks"
//   }
//
// A variant for another collection type is registered beside that type:
//   using EndLoopFooCalculator = EndLoopCalculator<std::vector<Foo>>;
//   REGISTER_CALCULATOR(EndLoopFooCalculator);
template <typename IterableT>
class EndLoopCalculator : public CalculatorBase {
  using ItemT = typename IterableT::value_type;
  // Items are copied out of the shared packets; move-only types such as
  // Tensor need packets that can hand over their payload.
  static_assert(std::is_copy_constructible_v<ItemT>, "The item type must be copyable.");

 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK(cc->Inputs().HasTag("BATCH_END")) << "Missing BATCH_END tagged input_stream.";
    cc->Inputs().Tag("BATCH_END").Set<Timestamp>();
    RET_CHECK(cc->Inputs().HasTag("ITEM")) << "Missing ITEM tagged input_stream.";
    cc->Inputs().Tag("ITEM").Set<ItemT>();
    RET_CHECK(cc->Outputs().HasTag("ITERABLE")) << "Missing ITERABLE tagged output_stream.";
    cc->Outputs().Tag("ITERABLE").Set<IterableT>();
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    const auto& item = cc->Inputs().Tag("ITEM");
    if (!item.IsEmpty()) {
      if (!collection_) collection_ = std::make_unique<IterableT>();
      collection_->push_back(item.template Get<ItemT>());
    }
    const auto& batch_end = cc->Inputs().Tag("BATCH_END");
    if (batch_end.IsEmpty()) return absl::OkStatus();
    const Timestamp loop_input_timestamp = batch_end.template Get<Timestamp>();
    RET_CHECK(loop_input_timestamp.IsAllowedInStream())
        << "BATCH_END carries " << loop_input_timestamp << ", not a stream timestamp.";
    auto& output = cc->Outputs().Tag("ITERABLE");
    if (collection_) {
      output.Add(collection_.release(), loop_input_timestamp);
    } else {
      output.SetNextTimestampBound(loop_input_timestamp.NextAllowedInStream());
    }
    return absl::OkStatus();
  }

 private:
  std::unique_ptr<IterableT> collection_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_CALCULATORS_CORE_END_LOOP_CALCULATOR_H_
