// DefaultSidePacketCalculator: passes an optional side packet on, or a default in its place, so
// that a graph can leave a setting to its host without requiring it.
//
// Input side packets:
//   OPTIONAL_VALUE (optional, the type of DEFAULT_VALUE): the value, when the host gives one. A
//     subgraph's input that the parent leaves unconnected disappears from this node; a graph
//     input the host does not supply arrives empty. Either way the default stands in.
//   DEFAULT_VALUE (any type): the value otherwise.
// Output side packet:
//   VALUE: OPTIONAL_VALUE when given, otherwise DEFAULT_VALUE.
//
// Example:
//   node {
//     calculator: "DefaultSidePacketCalculator"
//     input_side_packet: "OPTIONAL_VALUE:num_faces"
//     input_side_packet: "DEFAULT_VALUE:one_face"
//     output_side_packet: "VALUE:face_count"
//   }
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/port/ret_check.h"

namespace mediapipe {
namespace {

constexpr char kOptionalValueTag[] = "OPTIONAL_VALUE";
constexpr char kDefaultValueTag[] = "DEFAULT_VALUE";
constexpr char kValueTag[] = "VALUE";

}  // namespace

class DefaultSidePacketCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK(cc->InputSidePackets().HasTag(kDefaultValueTag)) << "DEFAULT_VALUE is required.";
    RET_CHECK(cc->OutputSidePackets().HasTag(kValueTag)) << "VALUE is required.";
    PacketType& default_value = cc->InputSidePackets().Tag(kDefaultValueTag).SetAny();
    if (cc->InputSidePackets().HasTag(kOptionalValueTag)) {
      cc->InputSidePackets().Tag(kOptionalValueTag).SetSameAs(&default_value).Optional();
    }
    cc->OutputSidePackets().Tag(kValueTag).SetSameAs(&default_value);
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    const auto& sides = cc->InputSidePackets();
    const bool given = sides.HasTag(kOptionalValueTag) && !sides.Tag(kOptionalValueTag).IsEmpty();
    cc->OutputSidePackets().Tag(kValueTag).Set(given ? sides.Tag(kOptionalValueTag)
                                                     : sides.Tag(kDefaultValueTag));
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext*) override { return absl::OkStatus(); }
};
REGISTER_CALCULATOR(DefaultSidePacketCalculator);

}  // namespace mediapipe
