#ifndef MEDIAPIPE_CALCULATORS_CORE_BEGIN_LOOP_CALCULATOR_H_
#define MEDIAPIPE_CALCULATORS_CORE_BEGIN_LOOP_CALCULATOR_H_

#include <type_traits>

#include "mediapipe/framework/calculator_framework.h"

namespace mediapipe {

// Opens a loop over the elements of a collection; EndLoopCalculator closes it.
// The nodes between them run once per element, at internal loop timestamps
// 0, 1, 2, ... that keep counting across input packets.
//
// Inputs:  ITERABLE (IterableT, required): the collection.
//          CLONE:i (any, optional): repeated beside each element.
//          TICK (any, optional, deprecated): bound updates are processed anyway.
// Outputs: ITEM (IterableT::value_type): one packet per element.
//          CLONE:i: a copy of CLONE:i's input packet beside each element.
//          BATCH_END (Timestamp): after the last element, at its loop
//          timestamp, holding the input timestamp. An empty or missing
//          collection still gets a BATCH_END, on a loop timestamp of its own,
//          so that EndLoop advances its output bound.
//
// Example:
//   node {
//     calculator: "BeginLoopNormalizedRectCalculator"
//     input_stream: "ITERABLE:face_rects"
//     input_stream: "CLONE:image"
//     output_stream: "ITEM:face_rect"
//     output_stream: "CLONE:loop_image"
//     output_stream: "BATCH_END:loop_end_timestamp"
//   }
//
// A variant for another collection type is registered beside that type:
//   using BeginLoopFooCalculator = BeginLoopCalculator<std::vector<Foo>>;
//   REGISTER_CALCULATOR(BeginLoopFooCalculator);
template <typename IterableT>
class BeginLoopCalculator : public CalculatorBase {
  using ItemT = typename IterableT::value_type;
  // Items are copied out of the shared packets; move-only types such as
  // Tensor need packets that can hand over their payload.
  static_assert(std::is_copy_constructible_v<ItemT>, "The item type must be copyable.");

 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    // EndLoop needs a BATCH_END for every input timestamp, also one that only
    // carries a bound.
    cc->SetProcessTimestampBounds(true);
    if (cc->Inputs().HasTag("TICK")) cc->Inputs().Tag("TICK").SetAny();
    RET_CHECK(cc->Inputs().HasTag("ITERABLE")) << "ITERABLE input is required.";
    cc->Inputs().Tag("ITERABLE").Set<IterableT>();
    RET_CHECK(cc->Outputs().HasTag("ITEM")) << "ITEM output is required.";
    cc->Outputs().Tag("ITEM").Set<ItemT>();
    RET_CHECK(cc->Outputs().HasTag("BATCH_END")) << "BATCH_END output is required.";
    cc->Outputs().Tag("BATCH_END").Set<Timestamp>();
    RET_CHECK_EQ(cc->Inputs().NumEntries("CLONE"), cc->Outputs().NumEntries("CLONE"))
        << "Each CLONE input needs a CLONE output.";
    for (int i = 0; i < cc->Inputs().NumEntries("CLONE"); ++i) {
      cc->Inputs().Get("CLONE", i).SetAny();
      cc->Outputs().Get("CLONE", i).SetSameAs(&cc->Inputs().Get("CLONE", i));
    }
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) final {
    const Timestamp first = loop_timestamp_;
    const auto& iterable = cc->Inputs().Tag("ITERABLE");
    if (!iterable.IsEmpty()) {
      for (const ItemT& item : iterable.template Get<IterableT>()) {
        cc->Outputs().Tag("ITEM").AddPacket(MakePacket<ItemT>(item).At(loop_timestamp_));
        ForwardClones(cc);
        ++loop_timestamp_;
      }
    }
    if (loop_timestamp_ == first) {
      // Nothing to iterate: use up one loop timestamp for BATCH_END alone.
      ++loop_timestamp_;
      for (CollectionItemId id = cc->Outputs().BeginId(); id < cc->Outputs().EndId(); ++id) {
        if (id != cc->Outputs().GetId("BATCH_END", 0)) {
          cc->Outputs().Get(id).SetNextTimestampBound(loop_timestamp_);
        }
      }
    }
    cc->Outputs()
        .Tag("BATCH_END")
        .AddPacket(MakePacket<Timestamp>(cc->InputTimestamp()).At(loop_timestamp_ - 1));
    return absl::OkStatus();
  }

 private:
  void ForwardClones(CalculatorContext* cc) {
    for (int i = 0; i < cc->Inputs().NumEntries("CLONE"); ++i) {
      const auto& clone = cc->Inputs().Get("CLONE", i);
      if (!clone.IsEmpty()) {
        cc->Outputs().Get("CLONE", i).AddPacket(clone.Value().At(loop_timestamp_));
      }
    }
  }

  // The next internal loop timestamp.
  Timestamp loop_timestamp_ = Timestamp(0);
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_CALCULATORS_CORE_BEGIN_LOOP_CALCULATOR_H_
