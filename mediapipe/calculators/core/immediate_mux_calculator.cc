#include <algorithm>

#include "mediapipe/calculators/core/immediate_mux_calculator.pb.h"
#include "mediapipe/framework/calculator_framework.h"

namespace mediapipe {

// Merges several streams into one as packets arrive, dropping any packet
// older than the last one passed on. Of packets with equal timestamps, the
// first processed (the lowest input index within one input set) wins.
//
// Inputs:  untagged streams, all of the output's type.
// Outputs: index 0: the merged stream.
//          index 1 (bool, optional): a true packet for every input packet
//          received, passed on or not.
// Options: ImmediateMuxCalculatorOptions (given as node_options only): with
//          `process_timestamp_bounds`, input bounds are passed on too, and
//          later packets below them are dropped.
//
// Usually run with the ImmediateInputStreamHandler, set in the node config.
//
// Example:
//   node {
//     calculator: "ImmediateMuxCalculator"
//     input_stream: "frames_a"
//     input_stream: "frames_b"
//     output_stream: "frames"
//     input_stream_handler { input_stream_handler: "ImmediateInputStreamHandler" }
//   }
class ImmediateMuxCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK(cc->Outputs().NumEntries() >= 1 && cc->Outputs().NumEntries() <= 2)
        << "This calculator produces only one or two output streams.";
    cc->Outputs().Index(0).SetAny();
    if (cc->Outputs().NumEntries() >= 2) cc->Outputs().Index(1).Set<bool>();
    for (int i = 0; i < cc->Inputs().NumEntries(); ++i) {
      cc->Inputs().Index(i).SetSameAs(&cc->Outputs().Index(0));
    }
    if (cc->Options<ImmediateMuxCalculatorOptions>().process_timestamp_bounds()) {
      cc->SetProcessTimestampBounds(true);
    }
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    process_timestamp_bounds_ =
        cc->Options<ImmediateMuxCalculatorOptions>().process_timestamp_bounds();
    // Bounds are then passed on explicitly, and never lowered by an offset.
    if (!process_timestamp_bounds_) cc->SetOffset(TimestampDiff(0));
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    bool only_bounds = true;
    for (int i = 0; i < cc->Inputs().NumEntries(); ++i) {
      const Packet& packet = cc->Inputs().Index(i).Value();
      if (packet.IsEmpty()) continue;
      only_bounds = false;
      if (packet.Timestamp() >= bound_) {
        cc->Outputs().Index(0).AddPacket(packet);
        bound_ = packet.Timestamp().NextAllowedInStream();
      } else {
        LOG_FIRST_N(WARNING, 5) << "Dropping a packet with timestamp " << packet.Timestamp();
      }
      if (cc->Outputs().NumEntries() >= 2 && !cc->Outputs().Index(1).IsClosed()) {
        auto& finished = cc->Outputs().Index(1);
        finished.AddPacket(MakePacket<bool>(true).At(
            std::max(cc->InputTimestamp(), finished.NextTimestampBound())));
      }
    }
    if (process_timestamp_bounds_ && only_bounds && cc->InputTimestamp() >= bound_) {
      PassBound(cc);
    }
    return absl::OkStatus();
  }

 private:
  void PassBound(CalculatorContext* cc) {
    // Nothing can follow Max() or PostStream(): the inputs are done.
    const bool done = cc->InputTimestamp() >= Timestamp::Max();
    bound_ = done ? Timestamp::Done() : cc->InputTimestamp().NextAllowedInStream();
    for (int i = 0; i < cc->Outputs().NumEntries(); ++i) {
      if (done) {
        cc->Outputs().Index(i).Close();
      } else {
        cc->Outputs().Index(i).SetNextTimestampBound(bound_);
      }
    }
  }

  bool process_timestamp_bounds_ = false;
  // Packets below this are dropped.
  Timestamp bound_ = Timestamp::PreStream();
};
REGISTER_CALCULATOR(ImmediateMuxCalculator);

}  // namespace mediapipe
