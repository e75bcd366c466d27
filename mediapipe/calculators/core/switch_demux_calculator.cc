#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "mediapipe/calculators/core/switch_channels.h"
#include "mediapipe/framework/calculator_framework.h"

namespace mediapipe {
namespace {

constexpr char kSelectTag[] = "SELECT";
constexpr char kEnableTag[] = "ENABLE";

using switch_channels::ChannelCount;
using switch_channels::ChannelTag;
using switch_channels::ChannelTags;
using switch_channels::DeclareChannelTypes;

}  // namespace

// Routes a set of streams to one of several channels, each a copy of the set
// under a "C<channel>__" tag prefix. SwitchContainer puts one in front of
// its contained nodes.
//
// Inputs:  ENABLE (bool) or SELECT (int), optional: switches the channel from
//          that timestamp on (ENABLE true = channel 1).
//          TAG:i (any): the routed streams.
// Side packets: ENABLE or SELECT (optional): the initial channel, over the
//          node's SwitchContainerOptions `enable` / `select` (default 0).
//          TAG:i (any): passed to every channel, so that all channels open.
// Outputs: C<c>__TAG:i: TAG:i's packets and bounds at the timestamps for which
//          channel c is selected. Side packets C<c>__TAG:i likewise, for every c.
//
// With an ENABLE/SELECT stream, a packet waits until that stream has settled
// its timestamp, and then goes to the channel selected for it. A selected
// channel that does not exist is an error.
//
// Example:
//   node {
//     calculator: "SwitchDemuxCalculator"
//     input_stream: "ENABLE:enable"
//     input_stream: "IMAGE:image"
//     output_stream: "C0__IMAGE:image_0"
//     output_stream: "C1__IMAGE:image_1"
//   }
class SwitchDemuxCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    for (PacketTypeSet* set : {&cc->Inputs(), &cc->InputSidePackets()}) {
      if (set->HasTag(kSelectTag)) set->Tag(kSelectTag).Set<int>();
      if (set->HasTag(kEnableTag)) set->Tag(kEnableTag).Set<bool>();
    }
    DeclareChannelTypes(cc->Inputs(), cc->Outputs());
    DeclareChannelTypes(cc->InputSidePackets(), cc->OutputSidePackets());
    cc->SetInputStreamHandler("ImmediateInputStreamHandler");
    cc->SetProcessTimestampBounds(true);
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    channel_count_ = std::max(ChannelCount(cc->Outputs().TagMap()),
                              ChannelCount(cc->OutputSidePackets().TagMap()));
    MP_RETURN_IF_ERROR(history_.Start(*cc, channel_count_));
    for (const std::string& tag : ChannelTags(cc->Outputs().TagMap())) {
      for (int index = 0; index < cc->Inputs().NumEntries(tag); ++index) {
        routed_.push_back(Routed{cc->Inputs().GetId(tag, index), tag, index});
      }
    }
    pending_ = switch_channels::PendingInputs(cc->Inputs().NumEntries());
    // Every channel gets the side packets: a node opens only once all of its
    // side packets exist, selected or not.
    const auto& side_outputs = cc->OutputSidePackets();
    for (const std::string& tag : ChannelTags(side_outputs.TagMap())) {
      for (int index = 0; index < cc->InputSidePackets().NumEntries(tag); ++index) {
        const Packet& packet = cc->InputSidePackets().Get(tag, index);
        for (int channel = 0; channel < channel_count_; ++channel) {
          const CollectionItemId id = side_outputs.GetId(ChannelTag(tag, channel), index);
          if (id.IsValid()) cc->OutputSidePackets().Get(id).Set(packet);
        }
      }
    }
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    MP_RETURN_IF_ERROR(history_.Update(*cc, channel_count_));
    for (const Routed& input : routed_) pending_.Record(*cc, input.id);
    const Timestamp settled = switch_channels::SelectionSettled(*cc);
    for (const Routed& input : routed_) {
      std::deque<Packet>& queue = pending_.Queue(input.id);
      for (; !queue.empty() && queue.front().Timestamp() <= settled; queue.pop_front()) {
        const int channel = history_.ChannelAt(queue.front().Timestamp());
        const CollectionItemId id =
            cc->Outputs().GetId(ChannelTag(input.tag, channel), input.index);
        if (id.IsValid()) cc->Outputs().Get(id).AddPacket(queue.front());
      }
    }
    history_.ForgetBefore(settled);
    return absl::OkStatus();
  }

 private:
  struct Routed {
    CollectionItemId id;
    std::string tag;
    int index;
  };

  int channel_count_ = 0;
  switch_channels::ChannelHistory history_;
  std::vector<Routed> routed_;
  switch_channels::PendingInputs pending_{0};
};
REGISTER_CALCULATOR(SwitchDemuxCalculator);

}  // namespace mediapipe
