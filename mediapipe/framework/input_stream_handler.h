#ifndef MEDIAPIPE_FRAMEWORK_INPUT_STREAM_HANDLER_H_
#define MEDIAPIPE_FRAMEWORK_INPUT_STREAM_HANDLER_H_

#include <deque>
#include <vector>

#include "mediapipe/framework/calculator_context.h"
#include "mediapipe/framework/packet.h"
#include "mediapipe/framework/timestamp.h"
#include "mediapipe/framework/validated_graph_config.h"

namespace mediapipe {

// The input queues of one node and the rule that turns them into input sets,
// as MediaPipe's input stream handlers do:
//   Default: all inputs (back edges included) form one set, processed at a
//     timestamp once every input has settled it.
//   Immediate: each input is a set of its own; every set ready at the lowest
//     ready timestamp is filled in one call.
//   SyncSet: the configured sets; the first ready set is filled.
//   FixedSize: like Default, but queues beyond the trigger size are cut back
//     to the target size, dropping the same (oldest) timestamps on all inputs.
// An input that is not filled carries an empty packet one below its bound.
// Not thread-safe: the graph calls it with its lock held.
class InputStreamHandler {
 public:
  enum class Readiness { kNotReady, kReadyForProcess, kReadyForClose };

  explicit InputStreamHandler(const NodeInfo& info);

  // Queues `packets` (in timestamp order) on `input` and raises its bound.
  void AddPackets(int input, const std::vector<Packet>& packets, Timestamp bound);
  // Whether the node can process (at *timestamp) or close; when it cannot,
  // *timestamp is the smallest timestamp a packet may still arrive at.
  Readiness GetNodeReadiness(Timestamp* timestamp);
  // After kReadyForProcess at `timestamp`: moves the input set into `inputs`
  // and returns the set's input timestamp.
  Timestamp FillInputSet(Timestamp timestamp, InputStreamShardSet* inputs);
  size_t QueueSize(int input) const { return queues_[input].packets.size(); }
  // Drops every queued packet, for a node that closed.
  void Clear();

 private:
  struct Queue {
    std::deque<Packet> packets;
    Timestamp bound = Timestamp::PreStream();
    Timestamp MinTimestampOrBound() const {
      return packets.empty() ? bound : packets.front().Timestamp();
    }
    bool IsDone() const { return packets.empty() && bound == Timestamp::Done(); }
  };
  struct SyncSet {
    std::vector<int> inputs;
    Timestamp last_processed = Timestamp::Unset();
    Timestamp ready = Timestamp::Unset();  // Immediate: a ready timestamp not yet filled
  };

  Readiness SetReadiness(SyncSet& set, Timestamp* timestamp);
  Readiness ImmediateReadiness(Timestamp* timestamp);
  Readiness SyncSetReadiness(Timestamp* timestamp);
  Readiness FixedSizeReadiness(Timestamp* timestamp);
  void FillSet(const SyncSet& set, Timestamp timestamp, InputStreamShardSet* inputs);
  void FillBounds(const SyncSet& set, InputStreamShardSet* inputs);
  // Pops the packet at `timestamp`, dropping older ones; an empty packet one
  // below the bound when there is none.
  Packet PopPacketAt(Queue& queue, Timestamp timestamp);
  // FixedSize: drops the timestamps older than the newest target-size packets.
  void EraseSurplus(bool keep_one);
  Timestamp FixedSizeTimestampToProcess() const;

  const NodeInfo& info_;
  const bool process_timestamp_bounds_;
  std::vector<Queue> queues_;
  std::vector<SyncSet> sets_;
  int ready_set_ = -1;                             // SyncSet: the set to fill
  Timestamp kept_timestamp_ = Timestamp::Unset();  // FixedSize: nothing older is kept
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_INPUT_STREAM_HANDLER_H_
