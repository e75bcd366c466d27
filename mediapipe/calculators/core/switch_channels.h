#ifndef MEDIAPIPE_CALCULATORS_CORE_SWITCH_CHANNELS_H_
#define MEDIAPIPE_CALCULATORS_CORE_SWITCH_CHANNELS_H_

#include <memory>
#include <set>
#include <string>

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

// Passes `input`'s packet, or its bound, at the current input timestamp on
// to `output`.
void Relay(const InputStreamShard& input, Timestamp input_timestamp, OutputStreamShard* output);

}  // namespace mediapipe::switch_channels

#endif  // MEDIAPIPE_CALCULATORS_CORE_SWITCH_CHANNELS_H_
