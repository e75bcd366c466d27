#ifndef MEDIAPIPE_FRAMEWORK_CALCULATOR_CONTEXT_H_
#define MEDIAPIPE_FRAMEWORK_CALCULATOR_CONTEXT_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "mediapipe/framework/calculator.pb.h"
#include "mediapipe/framework/collection.h"
#include "mediapipe/framework/graph_service.h"
#include "mediapipe/framework/packet.h"
#include "mediapipe/framework/packet_type.h"
#include "mediapipe/framework/timestamp.h"
#include "mediapipe/framework/tool/options_util.h"

namespace mediapipe {

class CalculatorNode;

// One input of one Process() call: the packet at the input timestamp (empty
// when the stream has none there).
class InputStreamShard {
 public:
  const Packet& Value() const { return packet_; }
  template <typename T>
  const T& Get() const {
    return packet_.Get<T>();
  }
  bool IsEmpty() const { return packet_.IsEmpty(); }
  // True once the stream is closed and every packet of it was delivered.
  bool IsDone() const { return done_; }
  const std::string& Name() const { return name_; }
  // The stream's header: set by its producer in Open (or by the host when
  // the run starts); empty when there is none.
  const Packet& Header() const { return header_ != nullptr ? *header_ : empty_header_; }

 private:
  friend class CalculatorNode;
  friend class InputStreamHandler;
  Packet packet_;
  bool done_ = false;
  std::string name_;
  const Packet* header_ = nullptr;
  Packet empty_header_;
};

// One output of one Open/Process/Close call. Packets are checked (type and
// timestamp order) as they are added and sent downstream when the call
// returns; the first violation fails the call.
class OutputStreamShard {
 public:
  // An empty packet only promises that nothing at or below its timestamp
  // follows (the bound moves to the next timestamp).
  void AddPacket(const Packet& packet) { AddPacket(Packet(packet)); }
  void AddPacket(Packet&& packet);
  // Takes ownership of `ptr` and adds it at `timestamp`.
  template <typename T>
  void Add(T* ptr, Timestamp timestamp) {
    AddPacket(Adopt(ptr).At(timestamp));
  }
  // Promises that no packet below `bound` will follow. A packet added later
  // in the same call may be lower: the bound then follows that packet, as
  // the last word of the call.
  void SetNextTimestampBound(Timestamp bound);
  Timestamp NextTimestampBound() const { return next_bound_; }
  void Close();
  bool IsClosed() const { return closed_; }
  const std::string& Name() const { return name_; }
  // Sets the stream's header, which its consumers read with Header(); only
  // from Open, and the header has no timestamp.
  void SetHeader(const Packet& header);
  const Packet& Header() const { return header_; }

 private:
  friend class CalculatorNode;
  void Fail(absl::Status status);

  std::string name_;
  const PacketType* type_ = nullptr;
  Timestamp next_bound_ = Timestamp::PreStream();
  // No packet may be added below this: the bound consumers have already
  // seen, or just past the last packet of this call.
  Timestamp packet_floor_ = Timestamp::PreStream();
  bool closed_ = false;
  bool bound_changed_ = false;
  bool has_packets_ = false;  // in this run, not only this call
  bool in_open_ = false;
  Packet header_;
  std::vector<Packet> packets_;
  absl::Status status_;
};

// An output side packet, which a calculator sets once (usually in Open).
class OutputSidePacket {
 public:
  void Set(const Packet& packet);
  const Packet& Value() const { return packet_; }

 private:
  friend class CalculatorNode;
  std::string name_;
  const PacketType* type_ = nullptr;
  Packet packet_;
  bool set_ = false;
  absl::Status status_;
};

using InputStreamShardSet = Collection<InputStreamShard>;
using OutputStreamShardSet = Collection<OutputStreamShard>;
using OutputSidePacketSet = Collection<OutputSidePacket>;

// What a calculator sees during Open, Process and Close. Calls on one node
// never overlap, but need not come on the same thread.
class CalculatorContext {
 public:
  const std::string& NodeName() const { return node_->name(); }
  const CalculatorGraphConfig::Node& GetNodeConfig() const { return *node_; }
  template <typename T>
  const T& Options() const {
    return options_->Get<T>();
  }

  InputStreamShardSet& Inputs() { return inputs_; }
  const InputStreamShardSet& Inputs() const { return inputs_; }
  OutputStreamShardSet& Outputs() { return outputs_; }
  const OutputStreamShardSet& Outputs() const { return outputs_; }
  const PacketSet& InputSidePackets() const { return input_side_packets_; }
  OutputSidePacketSet& OutputSidePackets() { return output_side_packets_; }

  // The timestamp of the current input set (Unstarted in Open, Done in Close,
  // 0 in a source node's Process).
  Timestamp InputTimestamp() const { return input_timestamp_; }

  // Same as CalculatorContract::SetTimestampOffset, from Open.
  void SetOffset(TimestampDiff offset) { offset_ = offset; }

  template <typename T>
  ServiceBinding<T> Service(const GraphService<T>& service) const {
    auto it = services_->find(service.key);
    if (it == services_->end()) return ServiceBinding<T>(nullptr);
    return ServiceBinding<T>(std::static_pointer_cast<T>(it->second));
  }

 private:
  friend class CalculatorNode;
  const CalculatorGraphConfig::Node* node_ = nullptr;
  const tool::OptionsMap* options_ = nullptr;
  const std::map<std::string, std::shared_ptr<void>>* services_ = nullptr;
  InputStreamShardSet inputs_;
  OutputStreamShardSet outputs_;
  PacketSet input_side_packets_;
  OutputSidePacketSet output_side_packets_;
  Timestamp input_timestamp_ = Timestamp::Unstarted();
  TimestampDiff offset_ = TimestampDiff::Unset();
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_CALCULATOR_CONTEXT_H_
