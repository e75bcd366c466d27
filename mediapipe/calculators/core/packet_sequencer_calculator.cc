#include <algorithm>

#include "mediapipe/framework/calculator_framework.h"

namespace mediapipe {
namespace {

constexpr char kInputTag[] = "INPUT";
constexpr char kTickTag[] = "TICK";
constexpr char kOutputTag[] = "OUTPUT";

}  // namespace

// Re-times packets to follow a clock stream: each INPUT packet leaves right
// after the latest TICK timestamp, so it settles with the ticks and never
// holds them up (for example a user's selection, timed to the frames).
//
// Inputs:  INPUT:i (any): packets to re-time.
//          TICK:j (any): the clock; every TICK timestamp becomes settled on
//          all outputs at once.
// Outputs: OUTPUT:i (INPUT:i's type): each INPUT packet at the output's next
//          unsettled timestamp, normally one past the latest TICK. An INPUT
//          and a TICK processed together: the packet takes the previous
//          TICK's slot, and the new TICK then settles.
//
// Example:
//   node {
//     calculator: "PacketSequencerCalculator"
//     input_stream: "INPUT:selected_effect_id"
//     input_stream: "TICK:input_video"
//     output_stream: "OUTPUT:selected_effect_id_timed"
//   }
class PacketSequencerCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK_EQ(cc->Inputs().NumEntries(kInputTag), cc->Outputs().NumEntries(kOutputTag))
        << "Each INPUT needs an OUTPUT.";
    for (int i = 0; i < cc->Inputs().NumEntries(kInputTag); ++i) {
      cc->Inputs().Get(kInputTag, i).SetAny();
      cc->Outputs().Get(kOutputTag, i).SetSameAs(&cc->Inputs().Get(kInputTag, i));
    }
    for (int i = 0; i < cc->Inputs().NumEntries(kTickTag); ++i) {
      cc->Inputs().Get(kTickTag, i).SetAny();
    }
    cc->SetInputStreamHandler("ImmediateInputStreamHandler");
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    const int num_streams = cc->Inputs().NumEntries(kInputTag);
    for (int i = 0; i < num_streams; ++i) {
      const Packet& packet = cc->Inputs().Get(kInputTag, i).Value();
      if (packet.IsEmpty()) continue;
      auto& output = cc->Outputs().Get(kOutputTag, i);
      output.AddPacket(packet.At(std::max(Timestamp::Min(), output.NextTimestampBound())));
    }
    if (!TickArrived(*cc)) return absl::OkStatus();
    const Timestamp next = cc->InputTimestamp().NextAllowedInStream();
    for (int i = 0; i < num_streams; ++i) {
      cc->Outputs().Get(kOutputTag, i).SetNextTimestampBound(next);
    }
    return absl::OkStatus();
  }

 private:
  static bool TickArrived(const CalculatorContext& cc) {
    for (int j = 0; j < cc.Inputs().NumEntries(kTickTag); ++j) {
      // A tick's packet, or its bound, settles the input timestamp.
      if (cc.Inputs().Get(kTickTag, j).Value().Timestamp() == cc.InputTimestamp()) return true;
    }
    return false;
  }
};
REGISTER_CALCULATOR(PacketSequencerCalculator);

}  // namespace mediapipe
