#include <algorithm>
#include <set>
#include <string>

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
// Outputs: C<c>__TAG:i: TAG:i's packets and bounds while channel c is
//          selected. Side packets C<c>__TAG:i likewise, for every c.
//
// A selected channel that does not exist is an error.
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
    MP_ASSIGN_OR_RETURN(channel_, switch_channels::SelectedChannel(*cc, 0, channel_count_));
    channel_tags_ = ChannelTags(cc->Outputs().TagMap());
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
    MP_ASSIGN_OR_RETURN(channel_, switch_channels::SelectedChannel(*cc, channel_, channel_count_));
    for (const std::string& tag : channel_tags_) {
      const std::string channel_tag = ChannelTag(tag, channel_);
      for (int index = 0; index < cc->Inputs().NumEntries(tag); ++index) {
        const CollectionItemId id = cc->Outputs().GetId(channel_tag, index);
        if (!id.IsValid()) continue;
        switch_channels::Relay(cc->Inputs().Get(tag, index), cc->InputTimestamp(),
                               &cc->Outputs().Get(id));
      }
    }
    return absl::OkStatus();
  }

 private:
  int channel_count_ = 0;
  int channel_ = 0;
  std::set<std::string> channel_tags_;
};
REGISTER_CALCULATOR(SwitchDemuxCalculator);

}  // namespace mediapipe
