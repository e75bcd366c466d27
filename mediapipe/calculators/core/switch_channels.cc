/*
 * Names, counts and selects the channels that the switch demux and mux calculators route between;
 * channel c of tag T is the port "C<c>__T". GetContract types each channel copy like its
 * unprefixed port, Open seeds a ChannelHistory, and Process updates it, both through
 * SelectedChannel. ChannelHistory maps each timestamp where the selection changed to its channel.
 * PendingInputs queues each routed input's packets by input id until SelectionSettled reaches
 * them, and ForgetBefore and DropBefore then trim both.
 */
#include "mediapipe/calculators/core/switch_channels.h"

#include <algorithm>
#include <iterator>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/framework/tool/switch_container.pb.h"

namespace mediapipe::switch_channels {
namespace {

constexpr char kSelectTag[] = "SELECT";
constexpr char kEnableTag[] = "ENABLE";

// Splits "C<number>__<tag>"; false for any other tag.
bool ParseChannelTag(const std::string& channel_tag, int* channel, std::string* tag) {
  // For "C12__FRAME" the separator is at 3, so the number is "12" and the tag "FRAME"; "SELECT"
  // has no separator and is rejected.
  const size_t separator = channel_tag.find("__");
  if (channel_tag.empty() || channel_tag[0] != 'C' || separator == std::string::npos) {
    return false;
  }
  *tag = channel_tag.substr(separator + 2);
  // An empty number ("C__X") fails SimpleAtoi and a negative one is refused; `tag` has already
  // been overwritten when this returns false.
  return absl::SimpleAtoi(channel_tag.substr(1, separator - 1), channel) && *channel >= 0;
}

// The channel chosen by an ENABLE (bool) or SELECT (int) packet, SELECT
// taking precedence; `previous` when both are empty.
int ChannelFrom(const Packet& enable, const Packet& select, int previous) {
  if (!select.IsEmpty()) return select.Get<int>();
  if (!enable.IsEmpty()) return enable.Get<bool>() ? 1 : 0;
  return previous;
}

}  // namespace

std::string ChannelTag(const std::string& tag, int channel) {
  return absl::StrCat("C", channel, "__", tag);
}

std::set<std::string> ChannelTags(const std::shared_ptr<TagMap>& map) {
  std::set<std::string> tags;
  for (const std::string& channel_tag : map->GetTags()) {
    int channel;
    std::string tag;
    if (ParseChannelTag(channel_tag, &channel, &tag)) tags.insert(tag);
  }
  return tags;
}

int ChannelCount(const std::shared_ptr<TagMap>& map) {
  int count = 0;
  for (const std::string& channel_tag : map->GetTags()) {
    int channel;
    std::string tag;
    // Gaps count: ports C0__FRAME and C2__FRAME give 3, though channel 1 has no port.
    if (ParseChannelTag(channel_tag, &channel, &tag)) count = std::max(count, channel + 1);
  }
  return count;
}

absl::StatusOr<int> SelectedChannel(const CalculatorContext& cc, int previous, int channel_count) {
  int channel = previous;
  if (cc.InputTimestamp() == Timestamp::Unstarted()) {
    const auto& options = cc.Options<SwitchContainerOptions>();
    if (options.has_enable()) channel = options.enable() ? 1 : 0;
    // Set after `enable`, so `select` wins when both options are present; the side packets then
    // override either, falling back to this value.
    if (options.has_select()) channel = options.select();
    const auto& side = cc.InputSidePackets();
    channel = ChannelFrom(side.HasTag(kEnableTag) ? side.Tag(kEnableTag) : Packet(),
                          side.HasTag(kSelectTag) ? side.Tag(kSelectTag) : Packet(), channel);
  } else {
    const auto& inputs = cc.Inputs();
    channel =
        ChannelFrom(inputs.HasTag(kEnableTag) ? inputs.Tag(kEnableTag).Value() : Packet(),
                    inputs.HasTag(kSelectTag) ? inputs.Tag(kSelectTag).Value() : Packet(), channel);
  }
  // With no channel ports any value passes; with 3 channels, 3 or -1 fails.
  if (channel_count > 0 && (channel < 0 || channel >= channel_count)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Channel ", channel, " is selected, but there are only ", channel_count, " channels."));
  }
  return channel;
}

Timestamp SelectionSettled(const CalculatorContext& cc) {
  for (const char* tag : {kEnableTag, kSelectTag}) {
    // ENABLE is tried first, so when both streams are connected only its timestamp counts.
    if (cc.Inputs().HasTag(tag)) return cc.Inputs().Tag(tag).Value().Timestamp();
  }
  return Timestamp::Done();
}

absl::Status ChannelHistory::Start(const CalculatorContext& cc, int channel_count) {
  MP_ASSIGN_OR_RETURN(const int channel, SelectedChannel(cc, 0, channel_count));
  // The Unstarted entry lies below every real timestamp and keeps the map non-empty, which
  // current() needs; Start must therefore run before Update.
  entries_ = {{Timestamp::Unstarted(), channel}};
  return absl::OkStatus();
}

absl::Status ChannelHistory::Update(const CalculatorContext& cc, int channel_count) {
  MP_ASSIGN_OR_RETURN(const int channel, SelectedChannel(cc, current(), channel_count));
  const Timestamp settled = SelectionSettled(cc);
  // Only a control packet at this very timestamp that changes the channel adds an entry; repeating
  // the current channel adds nothing.
  if (settled == cc.InputTimestamp() && channel != current()) entries_[settled] = channel;
  return absl::OkStatus();
}

int ChannelHistory::ChannelAt(Timestamp timestamp) const {
  auto it = entries_.upper_bound(timestamp);
  // With entries {Unstarted:2, 1:1, 3:0}, timestamp 2 finds 3 as upper bound, steps back to 1, and
  // gives channel 1.
  return it == entries_.begin() ? entries_.begin()->second : std::prev(it)->second;
}

void ChannelHistory::ForgetBefore(Timestamp timestamp) {
  auto last_needed = entries_.upper_bound(timestamp);
  // Stepping back spares the entry covering `timestamp`, so the map never empties; a timestamp
  // below every entry erases nothing.
  if (last_needed != entries_.begin()) --last_needed;
  entries_.erase(entries_.begin(), last_needed);
}

void PendingInputs::Record(const CalculatorContext& cc, CollectionItemId id) {
  const Packet& packet = cc.Inputs().Get(id).Value();
  // An input with nothing at this timestamp adds nothing, which keeps each queue in timestamp
  // order, as DropBefore relies on.
  if (packet.Timestamp() == cc.InputTimestamp()) queues_[id.value()].push_back(packet);
}

void PendingInputs::DropBefore(Timestamp timestamp) {
  for (std::deque<Packet>& queue : queues_) {
    while (!queue.empty() && queue.front().Timestamp() < timestamp) queue.pop_front();
  }
}

void DeclareChannelTypes(PacketTypeSet& unprefixed, PacketTypeSet& channels) {
  const int count = ChannelCount(channels.TagMap());
  for (const std::string& tag : ChannelTags(channels.TagMap())) {
    for (int index = 0; index < unprefixed.NumEntries(tag); ++index) {
      // Copies whose id is not valid, such as a channel in a gap, are skipped.
      unprefixed.Get(tag, index).SetAny();
      for (int channel = 0; channel < count; ++channel) {
        const CollectionItemId id = channels.GetId(ChannelTag(tag, channel), index);
        if (id.IsValid()) channels.Get(id).SetSameAs(&unprefixed.Get(tag, index));
      }
    }
  }
}

}  // namespace mediapipe::switch_channels
