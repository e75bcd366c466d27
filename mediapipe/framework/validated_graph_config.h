#ifndef MEDIAPIPE_FRAMEWORK_VALIDATED_GRAPH_CONFIG_H_
#define MEDIAPIPE_FRAMEWORK_VALIDATED_GRAPH_CONFIG_H_

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "mediapipe/framework/calculator.pb.h"
#include "mediapipe/framework/calculator_contract.h"
#include "mediapipe/framework/calculator_registry.h"
#include "mediapipe/framework/subgraph.h"

namespace mediapipe {

// How the inputs of a node are grouped into input sets.
enum class InputPolicy { kDefault, kImmediate, kFixedSize, kSyncSet };

// One node of a validated graph: its calculator, contract and wiring.
struct NodeInfo {
  int index = 0;
  std::string name;  // node name, or "<calculator>" when unnamed, for messages
  const CalculatorGraphConfig::Node* config = nullptr;
  const CalculatorFactory* factory = nullptr;
  std::unique_ptr<CalculatorContract> contract;
  InputPolicy input_policy = InputPolicy::kDefault;
  int fixed_size_trigger = 2, fixed_size_target = 1;
  bool fixed_min_size = false;
  // Input ids grouped into synchronised sets.
  std::vector<std::vector<int>> sync_sets;
  std::vector<int> input_streams;        // stream index by input id
  std::vector<bool> back_edge;           // by input id
  std::vector<int> output_streams;       // stream index by output id
  std::vector<int> input_side_packets;   // side packet index by id (-1: absent optional)
  std::vector<int> output_side_packets;  // side packet index by id
  std::string executor;
};

struct StreamInfo {
  std::string name;
  int producer_node = -1;            // -1: a graph input stream
  const PacketType* type = nullptr;  // the producer's declared type (null for graph inputs)
  std::vector<std::pair<int, int>> consumers;  // (node, input id)
};

struct SidePacketInfo {
  std::string name;
  int producer_node = -1;                      // -1: supplied by the host
  std::vector<std::pair<int, int>> consumers;  // (node, input side packet id)
};

// A graph config with subgraphs expanded, every calculator found and every
// contract checked: each stream has exactly one producer, types agree along
// each edge, cycles are marked as back edges.
class ValidatedGraphConfig {
 public:
  static absl::StatusOr<std::unique_ptr<ValidatedGraphConfig>> Create(
      const CalculatorGraphConfig& config, const GraphRegistry& registry);

  const CalculatorGraphConfig& Config() const { return config_; }
  const std::vector<NodeInfo>& nodes() const { return nodes_; }
  const std::vector<StreamInfo>& streams() const { return streams_; }
  const std::vector<SidePacketInfo>& side_packets() const { return side_packets_; }
  // Stream index of a graph input stream or any other stream; -1 if none.
  int StreamIndex(const std::string& name) const;
  int SidePacketIndex(const std::string& name) const;
  // The nodes that graph input `stream` feeds, directly or through other
  // nodes (back edges aside); empty for other streams.
  // Node inputs as (node, input id).
  using NodeInputs = std::vector<std::pair<int, int>>;
  // The node inputs that graph input `stream` (or source node `node`) feeds
  // along forward edges: the queues whose filling throttles it.
  const NodeInputs& InputsFedByGraphInput(int stream) const { return fed_by_stream_[stream]; }
  const NodeInputs& InputsFedBySource(int node) const { return fed_by_node_[node]; }

 private:
  ValidatedGraphConfig() = default;
  absl::Status BuildNode(int index);
  absl::Status ConnectStreams();
  absl::Status ConnectSidePackets();
  absl::Status CheckUnsupportedFields() const;
  absl::Status CheckExecutors() const;
  // Links "any" types to the concrete type at the other end of each edge, so
  // that a type passed through nodes of any type is checked end to end.
  void ResolveAnyTypes();
  absl::Status CheckTypes() const;
  absl::Status CheckSidePacketTypes() const;
  absl::Status CheckCycles() const;
  void FindFedInputs();
  NodeInputs FedInputs(std::deque<int> streams) const;

  CalculatorGraphConfig config_;
  std::vector<NodeInfo> nodes_;
  std::vector<StreamInfo> streams_;
  std::vector<SidePacketInfo> side_packets_;
  std::map<std::string, int> stream_index_;
  std::map<std::string, int> side_packet_index_;
  std::vector<NodeInputs> fed_by_stream_;  // by graph input stream
  std::vector<NodeInputs> fed_by_node_;    // by source node
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_VALIDATED_GRAPH_CONFIG_H_
