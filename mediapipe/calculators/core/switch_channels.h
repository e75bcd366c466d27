#ifndef MEDIAPIPE_CALCULATORS_CORE_SWITCH_CHANNELS_H_
#define MEDIAPIPE_CALCULATORS_CORE_SWITCH_CHANNELS_H_

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "mediapipe/framework/calculator_framework.h"

// Channel naming and selection shared by SwitchDemuxCalculator and
// SwitchMuxCalculator. Channel c of tag T is the tag "C<c>__T".
namespace mediapipe::switch_channels {

std::string ChannelTag(const std::string& tag, int channel);

// The tags T that appear with a channel prefix in `map`.
std::set<std::string> ChannelTags(const std::shared_ptr<TagMap>& map);

// One more than the highest channel number in `map`; 0 when there is none.
int ChannelCount(const std::shared_ptr<TagMap>& map);

// Declares every unprefixed port TAG:i in `unprefixed` (that has channel copies
// in `channels`) as any type, and each copy "C<c>__TAG":i to have its type.
void DeclareChannelTypes(PacketTypeSet& unprefixed, PacketTypeSet& channels);

// The selected channel. In Open (input timestamp Unstarted): from the node's
// SwitchContainerOptions (`enable`, then `select`) and the ENABLE/SELECT side
// packets, in that order of precedence; later: from the ENABLE/SELECT stream
// packets at the input timestamp. Keeps `previous` when nothing selects.
// Fails for a channel outside [0, channel_count) when there are channels.
absl::StatusOr<int> SelectedChannel(const CalculatorContext& cc, int previous, int channel_count);

// The latest timestamp whose channel is known: that of the ENABLE/SELECT
// stream's packet or bound in this call; Done() when the node has no such stream.
Timestamp SelectionSettled(const CalculatorContext& cc);

// The channel selected for each timestamp, as the ENABLE/SELECT stream settles.
class ChannelHistory {
 public:
  // From Open: the channel chosen by the options and side packets.
  absl::Status Start(const CalculatorContext& cc, int channel_count);
  // From Process: records a change of channel selected at the input timestamp.
  absl::Status Update(const CalculatorContext& cc, int channel_count);
  int ChannelAt(Timestamp timestamp) const;
  // Entries in time order: (first timestamp, channel).
  const std::map<Timestamp, int>& entries() const { return entries_; }
  // Forgets the entries that end before `timestamp` (the one covering it stays).
  void ForgetBefore(Timestamp timestamp);
  int current() const { return entries_.rbegin()->second; }

 private:
  std::map<Timestamp, int> entries_;
};

// Packets and bounds (as empty packets) of each input, by input id, waiting
// until their channel is known.
class PendingInputs {
 public:
  explicit PendingInputs(int num_inputs) : queues_(num_inputs) {}
  // Queues what input `id` carries at the input timestamp, if anything.
  void Record(const CalculatorContext& cc, CollectionItemId id);
  std::deque<Packet>& Queue(CollectionItemId id) { return queues_[id.value()]; }
  // Drops what waits below `timestamp` on every input.
  void DropBefore(Timestamp timestamp);

 private:
  std::vector<std::deque<Packet>> queues_;
};

}  // namespace mediapipe::switch_channels

#endif  // MEDIAPIPE_CALCULATORS_CORE_SWITCH_CHANNELS_H_
