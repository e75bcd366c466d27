/*
 * Runs one calculator as a node of a graph and tracks the timestamp bounds of its outputs. The
 * constructor wires the node's streams and side packets into a shared context, and Open checks the
 * input side packets, creates the calculator and calls its Open. After that, the scheduler drives
 * each step by calling PrepareStep, RunStep and FinishStep in that order. PrepareStep moves an
 * idle node to busy, and FinishStep returns it to idle or closed. Output bounds and has-packets
 * flags persist in output_bounds_ and output_has_packets_ between steps, and PrepareOutputs
 * reloads them into the output shards before each call.
 */
#include "mediapipe/framework/calculator_node.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "mediapipe/framework/port/status_builder.h"

namespace mediapipe {
namespace {

// The output bound a Process call at `input` implies through `offset`.
Timestamp OffsetBoundAfter(Timestamp input, TimestampDiff offset) {
  // Nothing can come after a PostStream input except the stream ending, so the bound becomes
  // OneOverPostStream.
  if (input == Timestamp::PreStream()) return Timestamp::Min();
  if (input == Timestamp::PostStream()) return Timestamp::OneOverPostStream();
  // A call at Max() may still be followed by one at PostStream().
  if (input == Timestamp::Max()) {
    return offset.Value() >= 0 ? Timestamp::PostStream() : (input + offset).NextAllowedInStream();
  }
  // For example, an input at 10 with offset 2 gives 11 + 2 = 13.
  return input.NextAllowedInStream() + offset;
}

}  // namespace

CalculatorNode::CalculatorNode(const NodeInfo& info, const std::vector<StreamInfo>& streams)
    : info_(info), streams_(streams), options_(info.config), inputs_(info) {
  const CalculatorContract& contract = *info.contract;
  // Every output starts with a PreStream bound and no packets until a step or PropagateOffset
  // raises it.
  output_bounds_.assign(contract.Outputs().NumEntries(), Timestamp::PreStream());
  output_has_packets_.assign(contract.Outputs().NumEntries(), false);
  // The producer checked its packets against its own type (and the graph
  // checks what the host sends), so only an input stricter than its
  // producer's type checks again.
  for (int i = 0; i < contract.Inputs().NumEntries(); ++i) {
    // streams_ is indexed by graph-wide stream index, so the node-local input i is mapped through
    // info.input_streams. The check is set only when the producer declares no type id and this
    // input declares one.
    const PacketType* produced = streams_[info.input_streams[i]].type;
    check_input_type_.push_back(produced != nullptr && !produced->GetTypeId() &&
                                contract.Inputs().Get(CollectionItemId(i)).GetTypeId());
  }
  // This is the contract's offset; Open replaces it if the calculator sets one.
  offset_ = contract.GetTimestampOffset();
  context_.node_ = info.config;
  context_.options_ = &options_;
  // The shard sets are built from the contract's tag maps, so CollectionItemId(i) means the same
  // entry in the contract and in the context.
  context_.inputs_ = InputStreamShardSet(contract.Inputs().TagMap());
  context_.outputs_ = OutputStreamShardSet(contract.Outputs().TagMap());
  context_.input_side_packets_ = PacketSet(contract.InputSidePackets().TagMap());
  context_.output_side_packets_ = OutputSidePacketSet(contract.OutputSidePackets().TagMap());
  for (int i = 0; i < contract.Inputs().NumEntries(); ++i) {
    context_.inputs_.Get(CollectionItemId(i)).name_ = streams_[info.input_streams[i]].name;
  }
  for (int i = 0; i < contract.Outputs().NumEntries(); ++i) {
    OutputStreamShard& shard = context_.outputs_.Get(CollectionItemId(i));
    shard.name_ = streams_[info.output_streams[i]].name;
    shard.type_ = &contract.Outputs().Get(CollectionItemId(i));
  }
  for (int i = 0; i < contract.OutputSidePackets().NumEntries(); ++i) {
    OutputSidePacket& side = context_.output_side_packets_.Get(CollectionItemId(i));
    side.name_ = contract.OutputSidePackets().TagMap()->Names()[i];
    side.type_ = &contract.OutputSidePackets().Get(CollectionItemId(i));
  }
}

absl::Status CalculatorNode::Open(const std::vector<Packet>& side_packets,
                                  const std::map<std::string, std::shared_ptr<void>>* services) {
  const PacketTypeSet& types = info_.contract->InputSidePackets();
  for (int i = 0; i < types.NumEntries(); ++i) {
    // side_packets is indexed by graph-wide side packet index, not by this node's entry number.
    const Packet& packet = side_packets[info_.input_side_packets[i]];
    if (absl::Status s = types.Get(CollectionItemId(i)).Validate(packet); !s.ok()) {
      return StatusBuilder(s, MEDIAPIPE_LOC).SetPrepend()
             << "Input side packet \"" << types.TagMap()->Names()[i] << "\" of node " << info_.name
             << ": ";
    }
    context_.input_side_packets_.Get(CollectionItemId(i)) = packet;
  }
  context_.services_ = services;
  // A new calculator is created on each Open, and RunStep destroys it after Close.
  calculator_ = info_.factory->create();
  // Outputs emitted during Open start from the stored bounds, just like outputs in a step.
  PrepareOutputs();
  context_.input_timestamp_ = Timestamp::Unstarted();
  // in_open_ is true only while the calculator's Open runs.
  for (OutputStreamShard& shard : context_.outputs_) shard.in_open_ = true;
  absl::Status status = calculator_->Open(&context_);
  for (OutputStreamShard& shard : context_.outputs_) shard.in_open_ = false;
  if (!status.ok()) {
    return StatusBuilder(status, MEDIAPIPE_LOC).SetPrepend()
           << "Calculator::Open() for node " << info_.name << " failed: ";
  }
  // Errors from output side packets are returned without the node-name prefix.
  for (const OutputSidePacket& side : context_.output_side_packets_) {
    if (!side.status_.ok()) return side.status_;
  }
  for (const OutputStreamShard& shard : context_.outputs_) {
    if (!shard.status_.ok()) {
      return StatusBuilder(shard.status_, MEDIAPIPE_LOC).SetPrepend()
             << "Calculator::Open() for node " << info_.name << " failed: ";
    }
  }
  // An offset the calculator sets during Open overrides the contract's offset.
  if (context_.offset_ != TimestampDiff::Unset()) offset_ = context_.offset_;
  // Only an idle node is picked up by PrepareStep.
  state_ = State::kIdle;
  return absl::OkStatus();
}

std::vector<std::pair<int, Packet>> CalculatorNode::TakeOutputSidePackets() {
  std::vector<std::pair<int, Packet>> result;
  for (int i = 0; i < context_.output_side_packets_.NumEntries(); ++i) {
    OutputSidePacket& side = context_.output_side_packets_.Get(CollectionItemId(i));
    // Each pair holds the graph-wide side packet index and the packet; unset entries are skipped.
    if (side.set_) result.emplace_back(info_.output_side_packets[i], side.packet_);
  }
  return result;
}

std::vector<std::pair<int, Packet>> CalculatorNode::TakeOutputHeaders() {
  std::vector<std::pair<int, Packet>> result;
  for (int i = 0; i < context_.outputs_.NumEntries(); ++i) {
    const Packet& header = context_.outputs_.Get(CollectionItemId(i)).Header();
    // Only outputs with a non-empty header are reported, keyed by graph-wide stream index.
    if (!header.IsEmpty()) result.emplace_back(info_.output_streams[i], header);
  }
  return result;
}

void CalculatorNode::SetInputHeaders(const std::vector<Packet>& headers) {
  for (int i = 0; i < context_.inputs_.NumEntries(); ++i) {
    // The shards keep pointers into headers, so the vector must stay alive and must not reallocate
    // while the node reads them.
    context_.inputs_.Get(CollectionItemId(i)).header_ = &headers[info_.input_streams[i]];
  }
}

absl::Status CalculatorNode::AddPackets(int input, const std::vector<Packet>& packets,
                                        Timestamp bound) {
  // After Close, incoming packets are dropped and the call still succeeds.
  if (state_ == State::kClosed) return absl::OkStatus();
  if (check_input_type_[input]) {
    const PacketType& type = info_.contract->Inputs().Get(CollectionItemId(input));
    for (const Packet& packet : packets) {
      if (absl::Status s = type.Validate(packet); !s.ok()) {
        // The original error code is kept, and the message is prefixed with the stream and node
        // names.
        return absl::Status(
            s.code(), absl::StrCat("Input stream \"", streams_[info_.input_streams[input]].name,
                                   "\" of node ", info_.name, ": ", s.message()));
      }
    }
  }
  // input is this node's local input index, not a graph-wide stream index.
  inputs_.AddPackets(input, packets, bound);
  return absl::OkStatus();
}

void CalculatorNode::PrepareOutputs() {
  for (int i = 0; i < context_.outputs_.NumEntries(); ++i) {
    OutputStreamShard& shard = context_.outputs_.Get(CollectionItemId(i));
    shard.packets_.clear();
    shard.status_ = absl::OkStatus();
    // The step can neither emit below nor lower the bound last published for this output.
    shard.next_bound_ = shard.packet_floor_ = output_bounds_[i];
    shard.closed_ = output_bounds_[i] == Timestamp::Done();
    shard.bound_changed_ = false;
    shard.has_packets_ = output_has_packets_[i];
  }
}

CalculatorNode::Step CalculatorNode::PrepareStep(bool stopping, std::vector<Output>* bounds) {
  // A busy or closed node yields no step, so a second call before FinishStep does nothing.
  if (state_ != State::kIdle) return Step::kNone;
  Step step = Step::kNone;
  if (stopping) {
    step = Step::kClose;
  } else if (IsSource()) {
    // A source runs Process repeatedly until a stop was seen. A source with no outputs closes on
    // its first step.
    step = (source_stopped_ || context_.outputs_.NumEntries() == 0) ? Step::kClose : Step::kProcess;
    context_.input_timestamp_ = Timestamp(0);
  } else {
    Timestamp timestamp;
    switch (inputs_.GetNodeReadiness(&timestamp)) {
      case InputStreamHandler::Readiness::kReadyForProcess:
        context_.input_timestamp_ = inputs_.FillInputSet(timestamp, &context_.inputs_);
        step = Step::kProcess;
        break;
      case InputStreamHandler::Readiness::kReadyForClose:
        step = Step::kClose;
        break;
      case InputStreamHandler::Readiness::kNotReady:
        // When the node is not ready, timestamp holds the input bound, which can still advance the
        // outputs through the offset.
        PropagateOffset(timestamp, bounds);
        break;
    }
  }
  if (step == Step::kNone) return step;
  if (step == Step::kClose) {
    // For Close, every input shard is emptied and marked done, and the handler's queued inputs are
    // discarded.
    for (InputStreamShard& shard : context_.inputs_) {
      shard.packet_ = Packet();
      shard.done_ = true;
    }
    context_.input_timestamp_ = Timestamp::Done();
    inputs_.Clear();
  }
  PrepareOutputs();
  // The node stays busy until FinishStep runs, which keeps another step from overlapping this one.
  state_ = State::kBusy;
  return step;
}

absl::Status CalculatorNode::RunStep(Step step) {
  if (step == Step::kClose) {
    absl::Status status = calculator_->Close(&context_);
    // Destructors may block (GPU calculators wait for their GL thread), so
    // they run here, with the graph free to schedule others.
    calculator_.reset();
    if (!status.ok()) {
      return StatusBuilder(status, MEDIAPIPE_LOC).SetPrepend()
             << "Calculator::Close() for node " << info_.name << " failed: ";
    }
    return absl::OkStatus();
  }
  absl::Status status = calculator_->Process(&context_);
  // A stop is no failure: what the call sent still goes out.
  const bool stop = tool::IsStatusStop(status);
  if (stop) status = absl::OkStatus();
  // If Process succeeded, the first failed output shard status becomes the result.
  for (const OutputStreamShard& shard : context_.outputs_) {
    if (!status.ok()) break;
    status = shard.status_;
  }
  if (!status.ok()) {
    return StatusBuilder(status, MEDIAPIPE_LOC).SetPrepend()
           << "Calculator::Process() for node " << info_.name << " failed: ";
  }
  if (!stop) return absl::OkStatus();
  if (IsSource()) {
    // A source that stops is not stopped at once; its next PrepareStep returns Close.
    source_stopped_ = true;
    return absl::OkStatus();
  }
  // A non-source passes the stop back to the caller as a StatusStop.
  return tool::StatusStop();
}

std::vector<CalculatorNode::Output> CalculatorNode::FinishStep(Step step,
                                                               const absl::Status& status) {
  std::vector<Output> outputs;
  for (int i = 0; i < context_.outputs_.NumEntries(); ++i) {
    OutputStreamShard& shard = context_.outputs_.Get(CollectionItemId(i));
    // On Close, every output is closed even if Close failed.
    if (step == Step::kClose) shard.Close();
    // A failed Process publishes neither packets nor bounds.
    if (!status.ok() && step != Step::kClose) continue;
    // A Process call settles its input timestamp on outputs with an offset.
    if (step == Step::kProcess && offset_ != TimestampDiff::Unset() && !shard.closed_ &&
        context_.input_timestamp_.IsAllowedInStream() && !IsSource()) {
      // For example, an input timestamp of 10 with offset 0 gives a bound of 11, which is used
      // only if it raises the bound.
      const Timestamp bound = OffsetBoundAfter(context_.input_timestamp_, offset_);
      if (bound > shard.next_bound_) {
        shard.next_bound_ = bound;
        shard.bound_changed_ = true;
      }
    }
    // Outputs with no packets and no bound change are left out of the result.
    if (shard.packets_.empty() && !shard.bound_changed_) continue;
    // These values are saved so that PrepareOutputs can start the next step from them.
    output_bounds_[i] = shard.next_bound_;
    output_has_packets_[i] = shard.has_packets_;
    outputs.push_back(
        Output{info_.output_streams[i], std::move(shard.packets_), shard.next_bound_});
    // This leaves the shard empty after its packets were moved out.
    shard.packets_.clear();
  }
  state_ = step == Step::kClose ? State::kClosed : State::kIdle;
  return outputs;
}

void CalculatorNode::PropagateOffset(Timestamp input_bound, std::vector<Output>* bounds) {
  // Non-range bounds such as PreStream, PostStream or Done are not shifted.
  if (offset_ == TimestampDiff::Unset() || !input_bound.IsRangeValue()) return;
  // For example, an input bound of 5 with offset 1 gives 6.
  const Timestamp bound = input_bound + offset_;
  for (size_t i = 0; i < output_bounds_.size(); ++i) {
    // Bounds only increase, and each output that is raised gets one bound-only entry in bounds.
    if (bound > output_bounds_[i]) {
      output_bounds_[i] = bound;
      bounds->push_back(Output{info_.output_streams[i], {}, bound});
    }
  }
}

}  // namespace mediapipe
