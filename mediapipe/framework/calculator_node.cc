#include "mediapipe/framework/calculator_node.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "mediapipe/framework/port/status_builder.h"

namespace mediapipe {

CalculatorNode::CalculatorNode(const NodeInfo& info, const std::vector<StreamInfo>& streams)
    : info_(info), streams_(streams), options_(info.config) {
  const CalculatorContract& contract = *info.contract;
  queues_.resize(contract.Inputs().NumEntries());
  last_processed_.assign(info.sync_sets.size(), Timestamp::Unstarted());
  output_bounds_.assign(contract.Outputs().NumEntries(), Timestamp::PreStream());
  offset_ = contract.GetTimestampOffset();
  context_.node_ = info.config;
  context_.options_ = &options_;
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
    const Packet& packet = side_packets[info_.input_side_packets[i]];
    if (absl::Status s = types.Get(CollectionItemId(i)).Validate(packet); !s.ok()) {
      return StatusBuilder(s, MEDIAPIPE_LOC).SetPrepend()
             << "Input side packet \"" << types.TagMap()->Names()[i] << "\" of node " << info_.name
             << ": ";
    }
    context_.input_side_packets_.Get(CollectionItemId(i)) = packet;
  }
  context_.services_ = services;
  calculator_ = info_.factory->create();
  PrepareOutputs();
  context_.input_timestamp_ = Timestamp::Unstarted();
  absl::Status status = calculator_->Open(&context_);
  if (!status.ok()) {
    return StatusBuilder(status, MEDIAPIPE_LOC).SetPrepend()
           << "Calculator::Open() for node " << info_.name << " failed: ";
  }
  for (const OutputSidePacket& side : context_.output_side_packets_) {
    if (!side.status_.ok()) return side.status_;
  }
  if (context_.offset_ != TimestampDiff::Unset()) offset_ = context_.offset_;
  state_ = State::kIdle;
  return absl::OkStatus();
}

std::vector<std::pair<int, Packet>> CalculatorNode::TakeOutputSidePackets() {
  std::vector<std::pair<int, Packet>> result;
  for (int i = 0; i < context_.output_side_packets_.NumEntries(); ++i) {
    OutputSidePacket& side = context_.output_side_packets_.Get(CollectionItemId(i));
    if (side.set_) result.emplace_back(info_.output_side_packets[i], side.packet_);
  }
  return result;
}

absl::Status CalculatorNode::AddPackets(int input, const std::vector<Packet>& packets,
                                        Timestamp bound) {
  InputQueue& queue = queues_[input];
  const PacketType& type = info_.contract->Inputs().Get(CollectionItemId(input));
  for (const Packet& packet : packets) {
    if (absl::Status s = type.Validate(packet); !s.ok()) {
      return absl::Status(s.code(),
                          absl::StrCat("Input stream \"", streams_[info_.input_streams[input]].name,
                                       "\" of node ", info_.name, ": ", s.message()));
    }
    queue.packets.push_back(packet);
  }
  if (info_.input_policy == InputPolicy::kFixedSize &&
      queue.packets.size() >= static_cast<size_t>(info_.fixed_size_trigger)) {
    // Keep only the newest packets: a slow node sees the latest data.
    while (queue.packets.size() > static_cast<size_t>(info_.fixed_size_target)) {
      queue.packets.pop_front();
    }
  }
  queue.bound = std::max(queue.bound, bound);
  return absl::OkStatus();
}

bool CalculatorNode::SetReadiness(size_t set, Timestamp* timestamp) const {
  Timestamp min_packet = Timestamp::Done();
  Timestamp min_bound = Timestamp::Done();
  for (int id : info_.sync_sets[set]) {
    const InputQueue& queue = queues_[id];
    if (queue.packets.empty()) {
      min_bound = std::min(min_bound, queue.bound);
    } else {
      min_packet = std::min(min_packet, queue.packets.front().Timestamp());
    }
  }
  if (min_packet < min_bound) {
    *timestamp = min_packet;
    return true;
  }
  if (info_.contract->GetProcessTimestampBounds() && min_bound != Timestamp::Done()) {
    // The bound settled the timestamps below it: process that one once.
    const Timestamp settled = min_bound.PreviousAllowedInStream();
    if (settled > last_processed_[set] && settled.IsAllowedInStream()) {
      *timestamp = settled;
      return true;
    }
  }
  return false;
}

void CalculatorNode::FillInputs(size_t set, Timestamp timestamp) {
  for (InputStreamShard& shard : context_.inputs_) shard.packet_ = Packet();
  for (int id : info_.sync_sets[set]) {
    InputQueue& queue = queues_[id];
    InputStreamShard& shard = context_.inputs_.Get(CollectionItemId(id));
    if (!queue.packets.empty() && queue.packets.front().Timestamp() == timestamp) {
      shard.packet_ = std::move(queue.packets.front());
      queue.packets.pop_front();
    } else {
      shard.packet_ = Packet().At(timestamp);
    }
  }
  for (size_t id = 0; id < queues_.size(); ++id) {
    context_.inputs_.Get(CollectionItemId(static_cast<int>(id))).done_ = queues_[id].Done();
  }
  last_processed_[set] = timestamp;
  context_.input_timestamp_ = timestamp;
}

void CalculatorNode::PrepareOutputs() {
  for (int i = 0; i < context_.outputs_.NumEntries(); ++i) {
    OutputStreamShard& shard = context_.outputs_.Get(CollectionItemId(i));
    shard.packets_.clear();
    shard.status_ = absl::OkStatus();
    shard.next_bound_ = output_bounds_[i];
    shard.closed_ = output_bounds_[i] == Timestamp::Done();
    shard.bound_changed_ = false;
  }
}

bool CalculatorNode::AllInputsDone(bool quiescent) const {
  // A back edge closes only after this node closes, so once the forward inputs
  // are done and nothing else in the graph runs (no loop packet can still
  // come), the back edges no longer hold the node open.
  const bool has_forward =
      std::find(info_.back_edge.begin(), info_.back_edge.end(), false) != info_.back_edge.end();
  for (size_t i = 0; i < queues_.size(); ++i) {
    const bool ignorable = quiescent && has_forward && info_.back_edge[i];
    if (!ignorable && !queues_[i].Done()) return false;
  }
  return true;
}

CalculatorNode::Step CalculatorNode::PrepareStep(bool stopping, bool quiescent) {
  if (state_ != State::kIdle) return Step::kNone;
  Step step = Step::kNone;
  if (stopping) {
    step = Step::kClose;
  } else if (IsSource()) {
    step = (source_stopped_ || context_.outputs_.NumEntries() == 0) ? Step::kClose : Step::kProcess;
    context_.input_timestamp_ = Timestamp::Unset();
  } else {
    size_t best_set = 0;
    Timestamp best = Timestamp::Done();
    bool ready = false;
    for (size_t set = 0; set < info_.sync_sets.size(); ++set) {
      Timestamp timestamp;
      if (SetReadiness(set, &timestamp) && (!ready || timestamp < best)) {
        ready = true;
        best = timestamp;
        best_set = set;
      }
    }
    if (ready) {
      FillInputs(best_set, best);
      step = Step::kProcess;
    } else if (AllInputsDone(quiescent)) {
      step = Step::kClose;
    }
  }
  if (step == Step::kNone) return step;
  if (step == Step::kClose) {
    for (InputStreamShard& shard : context_.inputs_) {
      shard.packet_ = Packet();
      shard.done_ = true;
    }
    context_.input_timestamp_ = Timestamp::Done();
  }
  PrepareOutputs();
  state_ = State::kBusy;
  return step;
}

absl::Status CalculatorNode::RunStep(Step step) {
  if (step == Step::kClose) {
    absl::Status status = calculator_->Close(&context_);
    if (!status.ok()) {
      return StatusBuilder(status, MEDIAPIPE_LOC).SetPrepend()
             << "Calculator::Close() for node " << info_.name << " failed: ";
    }
    return absl::OkStatus();
  }
  absl::Status status = calculator_->Process(&context_);
  if (IsSource() && tool::IsStatusStop(status)) {
    source_stopped_ = true;
    return absl::OkStatus();
  }
  if (!status.ok()) {
    return StatusBuilder(status, MEDIAPIPE_LOC).SetPrepend()
           << "Calculator::Process() for node " << info_.name << " failed: ";
  }
  for (const OutputStreamShard& shard : context_.outputs_) {
    if (!shard.status_.ok()) {
      return StatusBuilder(shard.status_, MEDIAPIPE_LOC).SetPrepend()
             << "Calculator::Process() for node " << info_.name << " failed: ";
    }
  }
  return absl::OkStatus();
}

std::vector<CalculatorNode::Output> CalculatorNode::FinishStep(Step step,
                                                               const absl::Status& status) {
  std::vector<Output> outputs;
  for (int i = 0; i < context_.outputs_.NumEntries(); ++i) {
    OutputStreamShard& shard = context_.outputs_.Get(CollectionItemId(i));
    if (step == Step::kClose) shard.Close();
    if (!status.ok() && step != Step::kClose) continue;
    if (shard.packets_.empty() && !shard.bound_changed_) continue;
    output_bounds_[i] = shard.next_bound_;
    outputs.push_back(
        Output{info_.output_streams[i], std::move(shard.packets_), shard.next_bound_});
    shard.packets_.clear();
  }
  state_ = step == Step::kClose ? State::kClosed : State::kIdle;
  if (state_ == State::kClosed) calculator_.reset();
  return outputs;
}

std::vector<CalculatorNode::Output> CalculatorNode::PropagateOffsetBounds() {
  std::vector<Output> outputs;
  if (state_ != State::kIdle || offset_ == TimestampDiff::Unset() || IsSource()) return outputs;
  Timestamp settled = Timestamp::Done();
  for (size_t i = 0; i < queues_.size(); ++i) {
    if (!info_.back_edge[i]) settled = std::min(settled, queues_[i].Settled());
  }
  if (!settled.IsRangeValue()) return outputs;
  const Timestamp bound = settled + offset_;
  for (size_t i = 0; i < output_bounds_.size(); ++i) {
    if (bound > output_bounds_[i]) {
      output_bounds_[i] = bound;
      outputs.push_back(Output{info_.output_streams[i], {}, bound});
    }
  }
  return outputs;
}

bool CalculatorNode::HasQueueOfSize(size_t size) const {
  return std::any_of(queues_.begin(), queues_.end(),
                     [size](const InputQueue& q) { return q.packets.size() >= size; });
}

}  // namespace mediapipe
