#include <algorithm>
#include <deque>
#include <iterator>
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
// Outputs: TAG:i: the packets and bounds of the channel selected for their
//          timestamps. Side packets TAG:i: the initially selected channel's.
//
// With an ENABLE/SELECT stream, a channel's packet waits until that stream
// has settled its timestamp; what an unselected channel sends is dropped. A
// selected channel that does not exist is an error.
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
    MP_RETURN_IF_ERROR(history_.Start(*cc, channel_count_));
    channel_tags_ = ChannelTags(cc->Inputs().TagMap());
    pending_ = switch_channels::PendingInputs(cc->Inputs().NumEntries());
    const int channel = history_.current();
    for (const std::string& tag : ChannelTags(cc->InputSidePackets().TagMap())) {
      for (int index = 0; index < cc->OutputSidePackets().NumEntries(tag); ++index) {
        const CollectionItemId id = cc->InputSidePackets().GetId(ChannelTag(tag, channel), index);
        RET_CHECK(id.IsValid()) << "Channel " << channel << " has no side packet " << tag << ":"
                                << index << ".";
        cc->OutputSidePackets().Get(tag, index).Set(cc->InputSidePackets().Get(id));
      }
    }
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    MP_RETURN_IF_ERROR(history_.Update(*cc, channel_count_));
    for (CollectionItemId id = cc->Inputs().BeginId(); id < cc->Inputs().EndId(); ++id) {
      if (!IsControl(*cc, id)) pending_.Record(*cc, id);
    }
    SendSelected(cc);
    return absl::OkStatus();
  }

 private:
  static bool IsControl(const CalculatorContext& cc, CollectionItemId id) {
    return id == cc.Inputs().GetId(kSelectTag, 0) || id == cc.Inputs().GetId(kEnableTag, 0);
  }

  // Sends what waits on each channel for the timestamps it was selected for,
  // oldest selection first; a selection whose channel has settled all of its
  // timestamps is done, and what the other channels sent for them is dropped.
  void SendSelected(CalculatorContext* cc) {
    const Timestamp settled = switch_channels::SelectionSettled(*cc);
    const auto& entries = history_.entries();
    Timestamp done = Timestamp::Unset();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      const auto next = std::next(it);
      const Timestamp start = it->first;
      const Timestamp end = next == entries.end() ? settled.NextAllowedInStream() : next->first;
      Timestamp channel_settled = Timestamp::Done();
      for (const std::string& tag : channel_tags_) {
        for (int index = 0; index < cc->Outputs().NumEntries(tag); ++index) {
          const CollectionItemId id = cc->Inputs().GetId(ChannelTag(tag, it->second), index);
          if (!id.IsValid()) continue;
          std::deque<Packet>& queue = pending_.Queue(id);
          for (; !queue.empty() && queue.front().Timestamp() < end; queue.pop_front()) {
            if (queue.front().Timestamp() >= start)
              cc->Outputs().Get(tag, index).AddPacket(queue.front());
          }
          channel_settled = std::min(channel_settled, cc->Inputs().Get(id).Value().Timestamp());
        }
      }
      if (next == entries.end() || channel_settled.NextAllowedInStream() < end) break;
      done = end;
    }
    if (done == Timestamp::Unset()) return;
    pending_.DropBefore(done);
    history_.ForgetBefore(done);
  }

  int channel_count_ = 0;
  switch_channels::ChannelHistory history_;
  std::set<std::string> channel_tags_;
  switch_channels::PendingInputs pending_{0};
};
REGISTER_CALCULATOR(SwitchMuxCalculator);

}  // namespace mediapipe
