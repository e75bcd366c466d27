#ifndef MEDIAPIPE_FRAMEWORK_CALCULATOR_NODE_H_
#define MEDIAPIPE_FRAMEWORK_CALCULATOR_NODE_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "mediapipe/framework/calculator_base.h"
#include "mediapipe/framework/calculator_context.h"
#include "mediapipe/framework/input_stream_handler.h"
#include "mediapipe/framework/validated_graph_config.h"

namespace mediapipe {

// The run-time state of one node in one graph run: its calculator, input
// queues and timestamp bounds. Methods marked "graph lock" run with the
// graph's mutex held; the calculator itself is called without it.
class CalculatorNode {
 public:
  // What the node should do next.
  enum class Step { kNone, kProcess, kClose };

  CalculatorNode(const NodeInfo& info, const std::vector<StreamInfo>& streams);

  const NodeInfo& info() const { return info_; }
  bool IsOpened() const { return state_ != State::kUnopened; }
  bool IsClosed() const { return state_ == State::kClosed; }
  bool IsSource() const { return info_.input_streams.empty(); }

  // Creates the calculator and calls Open (no graph lock: nothing runs yet).
  absl::Status Open(const std::vector<Packet>& side_packets,
                    const std::map<std::string, std::shared_ptr<void>>* services);
  // After Open: the output side packets it set, by side packet index.
  std::vector<std::pair<int, Packet>> TakeOutputSidePackets();
  // After Open: the headers it set on its outputs, by stream index.
  std::vector<std::pair<int, Packet>> TakeOutputHeaders();
  // Before Open: where the inputs' headers are (by stream index; the vector
  // outlives the run and is not resized during it).
  void SetInputHeaders(const std::vector<Packet>& headers);

  // Graph lock. Queues packets (in timestamp order) and raises the bound of
  // input `input`; a closed node drops them. Fails on a packet the input's
  // type refuses when the producer could not promise that type.
  absl::Status AddPackets(int input, const std::vector<Packet>& packets, Timestamp bound);
  // Ends of a step or bounds implied by a timestamp offset: the packets and
  // new bound of one output stream.
  struct Output {
    int stream;
    std::vector<Packet> packets;
    Timestamp bound;
  };
  // Graph lock. Chooses the next step; when it is not kNone, the node is
  // marked busy and its context holds the input set to process. `stopping`:
  // the run ends, so an open node closes. An idle node that cannot run yet
  // appends to `bounds` the output bounds its timestamp offset implies, as
  // MediaPipe does only then: a bound never overtakes a packet the node has
  // still to process.
  Step PrepareStep(bool stopping, std::vector<Output>* bounds);
  // No graph lock. Runs the chosen step on the calculator; after Close the
  // calculator is destroyed here, outside the graph lock. tool::StatusStop()
  // from a non-source node's Process asks the graph to stop its sources; the
  // step itself succeeded.
  absl::Status RunStep(Step step);
  // Graph lock. Ends a step: the outputs it produced, by output id (packets,
  // new bound), then marks the node idle (or closed after kClose).
  std::vector<Output> FinishStep(Step step, const absl::Status& status);
  // Graph lock. How many packets wait on input `input`.
  size_t QueueSize(int input) const { return inputs_.QueueSize(input); }
  // Graph lock. Marks a node that was never opened, or failed to open, closed.
  void MarkClosed() { state_ = State::kClosed; }
  // Graph lock. A source node closes instead of running again.
  void StopSource() { source_stopped_ = true; }

 private:
  enum class State { kUnopened, kIdle, kBusy, kClosed };

  void PrepareOutputs();
  // Appends the output bounds that `input_bound` (the smallest timestamp a
  // packet may still arrive at) implies through the offset.
  void PropagateOffset(Timestamp input_bound, std::vector<Output>* bounds);

  const NodeInfo& info_;
  const std::vector<StreamInfo>& streams_;
  const tool::OptionsMap options_;
  State state_ = State::kUnopened;
  std::unique_ptr<CalculatorBase> calculator_;
  CalculatorContext context_;
  InputStreamHandler inputs_;
  std::vector<bool> check_input_type_;    // by input id
  std::vector<Timestamp> output_bounds_;  // by output id
  std::vector<bool> output_has_packets_;  // by output id
  TimestampDiff offset_ = TimestampDiff::Unset();
  bool source_stopped_ = false;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_CALCULATOR_NODE_H_
