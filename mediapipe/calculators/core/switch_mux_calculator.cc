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

// Joins several channels of streams, each under a "C<channel>__" tag
// prefix, into one set, passing on only the selected channel. SwitchContainer
// puts one behind its contained nodes.
//
// Inputs:  ENABLE (bool) or SELECT (int), optional: switches the channel from
//          that timestamp on (ENABLE true = channel 1).
//          C<c>__TAG:i (any): the channels' streams.
// Side packets: ENABLE or SELECT (optional): the initial channel, over the
//          node's SwitchContainerOptions `enable` / `select` (default 0).
//          C<c>__TAG:i: the selected channel's is passed on.
// Outputs: TAG:i: the selected channel's packets and bounds. Side packets
//          TAG:i likewise.
//
// A selected channel that does not exist is an error.
//
// Example:
//   node {
//     calculator: "SwitchMuxCalculator"
//     input_stream: "ENABLE:enable"
//     input_stream: "C0__IMAGE:image_0"
//     input_stream: "C1__IMAGE:image_1"
//     output_stream: "IMAGE:image"
//   }
class SwitchMuxCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    for (PacketTypeSet* set : {&cc->Inputs(), &cc->InputSidePackets()}) {
      if (set->HasTag(kSelectTag)) set->Tag(kSelectTag).Set<int>();
      if (set->HasTag(kEnableTag)) set->Tag(kEnableTag).Set<bool>();
    }
    DeclareChannelTypes(cc->Outputs(), cc->Inputs());
    DeclareChannelTypes(cc->OutputSidePackets(), cc->InputSidePackets());
    cc->SetInputStreamHandler("ImmediateInputStreamHandler");
    cc->SetProcessTimestampBounds(true);
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    channel_count_ = std::max(ChannelCount(cc->Inputs().TagMap()),
                              ChannelCount(cc->InputSidePackets().TagMap()));
    MP_ASSIGN_OR_RETURN(channel_, switch_channels::SelectedChannel(*cc, 0, channel_count_));
    channel_tags_ = ChannelTags(cc->Inputs().TagMap());
    for (const std::string& tag : ChannelTags(cc->InputSidePackets().TagMap())) {
      for (int index = 0; index < cc->OutputSidePackets().NumEntries(tag); ++index) {
        const CollectionItemId id = cc->InputSidePackets().GetId(ChannelTag(tag, channel_), index);
        RET_CHECK(id.IsValid()) << "Channel " << channel_ << " has no side packet " << tag << ":"
                                << index << ".";
        cc->OutputSidePackets().Get(tag, index).Set(cc->InputSidePackets().Get(id));
      }
    }
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    MP_ASSIGN_OR_RETURN(channel_, switch_channels::SelectedChannel(*cc, channel_, channel_count_));
    for (const std::string& tag : channel_tags_) {
      const std::string channel_tag = ChannelTag(tag, channel_);
      for (int index = 0; index < cc->Outputs().NumEntries(tag); ++index) {
        const CollectionItemId id = cc->Inputs().GetId(channel_tag, index);
        if (!id.IsValid()) continue;
        switch_channels::Relay(cc->Inputs().Get(id), cc->InputTimestamp(),
                               &cc->Outputs().Get(tag, index));
      }
    }
    return absl::OkStatus();
  }

 private:
  int channel_count_ = 0;
  int channel_ = 0;
  std::set<std::string> channel_tags_;
};
REGISTER_CALCULATOR(SwitchMuxCalculator);

}  // namespace mediapipe
