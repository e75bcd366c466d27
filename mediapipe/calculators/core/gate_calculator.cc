#include <optional>

#include "mediapipe/calculators/core/gate_calculator.pb.h"
#include "mediapipe/framework/calculator_framework.h"

namespace mediapipe {
namespace {

constexpr char kAllowTag[] = "ALLOW";
constexpr char kDisallowTag[] = "DISALLOW";
constexpr char kStateChangeTag[] = "STATE_CHANGE";

using GateState = GateCalculatorOptions::GateState;

}  // namespace

// Passes or holds back the packets of its data streams, by timestamp.
//
// Inputs:  untagged data streams (any type), one output each;
//          optionally ALLOW (bool) or DISALLOW (bool) as a stream, synchronised
//          with the data: its packet at a timestamp decides that timestamp.
// Side packets: optionally ALLOW (bool) or DISALLOW (bool) instead, deciding
//          the whole run; a false decision closes the data outputs.
// Outputs: untagged data streams; optional STATE_CHANGE (bool), emitted when
//          the decision flips (the new decision, at the input timestamp).
// Options: GateCalculatorOptions. Without any ALLOW/DISALLOW input the
//          decision is `allow`. A missing ALLOW/DISALLOW packet at a timestamp
//          means "disallow", or "allow" with `empty_packets_as_allow`.
//
// The outputs' bounds follow the inputs (offset 0), so a held-back packet
// still tells downstream that its timestamp is settled.
//
// Example:
//   node {
//     calculator: "GateCalculator"
//     input_stream: "image"
//     input_stream: "DISALLOW:prev_has_enough_faces"
//     output_stream: "gated_image"
//     options { [mediapipe.GateCalculatorOptions.ext] { empty_packets_as_allow: true } }
//   }
class GateCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    MP_RETURN_IF_ERROR(DeclareControl(cc));
    const int num_data_streams = cc->Inputs().NumEntries("");
    RET_CHECK_EQ(cc->Outputs().NumEntries(""), num_data_streams)
        << "Number of data output streams must match with data input streams.";
    for (int i = 0; i < num_data_streams; ++i) {
      cc->Inputs().Get("", i).SetAny();
      cc->Outputs().Get("", i).SetSameAs(&cc->Inputs().Get("", i));
    }
    if (cc->Outputs().HasTag(kStateChangeTag)) {
      cc->Outputs().Tag(kStateChangeTag).Set<bool>();
    }
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    const auto& options = cc->Options<GateCalculatorOptions>();
    empty_packets_as_allow_ = options.empty_packets_as_allow();
    last_state_ = options.initial_gate_state();
    // An unconnected optional side packet arrives empty: the option decides then.
    const auto& side = cc->InputSidePackets();
    if (side.HasTag(kAllowTag) && !side.Tag(kAllowTag).IsEmpty()) {
      fixed_decision_ = side.Tag(kAllowTag).Get<bool>();
      decided_by_side_packet_ = true;
    } else if (side.HasTag(kDisallowTag) && !side.Tag(kDisallowTag).IsEmpty()) {
      fixed_decision_ = !side.Tag(kDisallowTag).Get<bool>();
      decided_by_side_packet_ = true;
    } else if (!cc->Inputs().HasTag(kAllowTag) && !cc->Inputs().HasTag(kDisallowTag)) {
      fixed_decision_ = options.allow();
    }
    cc->SetOffset(TimestampDiff(0));
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    const bool allow = Decide(*cc);
    ReportStateChange(allow, cc);
    const int num_data_streams = cc->Inputs().NumEntries("");
    if (!allow) {
      // A run-long "disallow" will never pass anything: closing the outputs lets
      // downstream nodes that wait for these streams move on.
      if (decided_by_side_packet_) {
        for (int i = 0; i < num_data_streams; ++i) cc->Outputs().Get("", i).Close();
      }
      return absl::OkStatus();
    }
    for (int i = 0; i < num_data_streams; ++i) {
      const auto& input = cc->Inputs().Get("", i);
      if (!input.IsEmpty()) cc->Outputs().Get("", i).AddPacket(input.Value());
    }
    return absl::OkStatus();
  }

 private:
  // At most one of the four ALLOW/DISALLOW inputs may be given.
  static absl::Status DeclareControl(CalculatorContract* cc) {
    auto& side = cc->InputSidePackets();
    auto& streams = cc->Inputs();
    const int num_controls = side.HasTag(kAllowTag) + side.HasTag(kDisallowTag) +
                             streams.HasTag(kAllowTag) + streams.HasTag(kDisallowTag);
    RET_CHECK_LE(num_controls, 1)
        << "Give only one of ALLOW and DISALLOW, as a stream or as a side packet.";
    for (const char* tag : {kAllowTag, kDisallowTag}) {
      if (side.HasTag(tag)) side.Tag(tag).Set<bool>().Optional();
      if (streams.HasTag(tag)) streams.Tag(tag).Set<bool>();
    }
    return absl::OkStatus();
  }

  bool Decide(const CalculatorContext& cc) const {
    if (fixed_decision_.has_value()) return *fixed_decision_;
    const auto& inputs = cc.Inputs();
    if (inputs.HasTag(kAllowTag) && !inputs.Tag(kAllowTag).IsEmpty()) {
      return inputs.Tag(kAllowTag).Get<bool>();
    }
    if (inputs.HasTag(kDisallowTag) && !inputs.Tag(kDisallowTag).IsEmpty()) {
      return !inputs.Tag(kDisallowTag).Get<bool>();
    }
    return empty_packets_as_allow_;
  }

  void ReportStateChange(bool allow, CalculatorContext* cc) {
    const GateState state =
        allow ? GateCalculatorOptions::GATE_ALLOW : GateCalculatorOptions::GATE_DISALLOW;
    const bool known = last_state_ == GateCalculatorOptions::GATE_ALLOW ||
                       last_state_ == GateCalculatorOptions::GATE_DISALLOW;
    if (known && state != last_state_ && cc->Outputs().HasTag(kStateChangeTag)) {
      cc->Outputs()
          .Tag(kStateChangeTag)
          .AddPacket(MakePacket<bool>(allow).At(cc->InputTimestamp()));
    }
    last_state_ = state;
  }

  bool empty_packets_as_allow_ = false;
  // Set when the decision is the same for the whole run.
  std::optional<bool> fixed_decision_;
  bool decided_by_side_packet_ = false;
  GateState last_state_ = GateCalculatorOptions::GATE_UNINITIALIZED;
};
REGISTER_CALCULATOR(GateCalculator);

}  // namespace mediapipe
