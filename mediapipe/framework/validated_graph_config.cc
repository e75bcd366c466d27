/*
 * Turns a graph config into a checked, indexed form. Create expands subgraphs, refuses unsupported
 * fields and bad executors, then builds one NodeInfo per node from its calculator's contract
 * before wiring streams and side packets by name. The order matters: the wiring steps read nodes_
 * and their contracts, so BuildNode must have run for every node first, and ResolveAnyTypes must
 * run before CheckTypes so any-typed ports are compared through their linked roots. Nodes, streams
 * and side packets refer to each other by integer indices into nodes_, streams_ and side_packets_,
 * and stream_index_ and side_packet_index_ translate names to those indices. Once the cycle check
 * passes, FindFedInputs records which node inputs each graph input and each source node feeds.
 */
#include "mediapipe/framework/validated_graph_config.h"

#include <algorithm>
#include <deque>
#include <set>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "mediapipe/framework/port/ret_check.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/framework/stream_handler/fixed_size_input_stream_handler.pb.h"
#include "mediapipe/framework/stream_handler/sync_set_input_stream_handler.pb.h"
#include "mediapipe/framework/tool/subgraph_expansion.h"

namespace mediapipe {
namespace {

// Labels a node for messages: calculator Foo at index 3 with no name gives "Foo (node 3)", while
// the same node named n gives "n (Foo)".
std::string NodeLabel(const CalculatorGraphConfig::Node& node, int index) {
  return node.name().empty() ? absl::StrCat(node.calculator(), " (node ", index, ")")
                             : absl::StrCat(node.name(), " (", node.calculator(), ")");
}

// The empty name and DefaultInputStreamHandler both select the default policy; any name not listed
// here is an InvalidArgument error.
absl::StatusOr<InputPolicy> PolicyByName(const std::string& name) {
  if (name.empty() || name == "DefaultInputStreamHandler") return InputPolicy::kDefault;
  if (name == "ImmediateInputStreamHandler") return InputPolicy::kImmediate;
  if (name == "FixedSizeInputStreamHandler") return InputPolicy::kFixedSize;
  if (name == "SyncSetInputStreamHandler") return InputPolicy::kSyncSet;
  return absl::InvalidArgumentError(absl::StrCat("Unknown input stream handler \"", name, "\"."));
}

}  // namespace

absl::StatusOr<std::unique_ptr<ValidatedGraphConfig>> ValidatedGraphConfig::Create(
    const CalculatorGraphConfig& config, const GraphRegistry& registry) {
  // The constructor is private, so WrapUnique over new is used where make_unique could not reach
  // it.
  auto validated = absl::WrapUnique(new ValidatedGraphConfig());
  validated->config_ = config;
  // Expansion works on the stored copy, so the caller's config is left unchanged and every later
  // step sees the expanded node list.
  MP_RETURN_IF_ERROR(tool::ExpandSubgraphs(&validated->config_, registry));
  MP_RETURN_IF_ERROR(validated->CheckUnsupportedFields());
  MP_RETURN_IF_ERROR(validated->CheckExecutors());
  // nodes_ is sized once before any BuildNode call, so each call fills its own slot by index;
  // BuildNode keeps pointers into config_.node(), so config_ must not change after this point.
  validated->nodes_.resize(validated->config_.node_size());
  for (int i = 0; i < validated->config_.node_size(); ++i) {
    MP_RETURN_IF_ERROR(validated->BuildNode(i));
  }
  // Wiring needs every node's contract, so it runs only after all nodes are built.
  MP_RETURN_IF_ERROR(validated->ConnectStreams());
  MP_RETURN_IF_ERROR(validated->ConnectSidePackets());
  // Any types are linked first so that CheckTypes compares resolved types rather than wildcards.
  validated->ResolveAnyTypes();
  MP_RETURN_IF_ERROR(validated->CheckTypes());
  MP_RETURN_IF_ERROR(validated->CheckSidePacketTypes());
  MP_RETURN_IF_ERROR(validated->CheckCycles());
  // Needs the consumers, output_streams and back_edge flags filled in by the steps above.
  validated->FindFedInputs();
  return validated;
}

// The deprecated fields are read to refuse them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
absl::Status ValidatedGraphConfig::CheckUnsupportedFields() const {
  // What this runtime does not implement is refused rather than ignored.
  auto unsupported = [](const std::string& what) {
    return absl::UnimplementedError(absl::StrCat(what, " is not supported by this graph runtime."));
  };
  if (config_.packet_generator_size() > 0) return unsupported("packet_generator");
  if (config_.status_handler_size() > 0) return unsupported("status_handler");
  if (config_.has_profiler_config()) return unsupported("profiler_config");
  // The in-order output handler is accepted whether it is named explicitly or left empty.
  const auto in_order = [](const OutputStreamHandlerConfig& handler) {
    return handler.output_stream_handler().empty() ||
           handler.output_stream_handler() == "InOrderOutputStreamHandler";
  };
  if (!in_order(config_.output_stream_handler())) {
    return unsupported(absl::StrCat("Output stream handler \"",
                                    config_.output_stream_handler().output_stream_handler(), "\""));
  }
  // Nodes are checked in config order, and the first unsupported field found is the one reported.
  for (int i = 0; i < config_.node_size(); ++i) {
    const CalculatorGraphConfig::Node& node = config_.node(i);
    const std::string label = NodeLabel(node, i);
    if (node.max_in_flight() > 1) {
      return unsupported(absl::StrCat("max_in_flight > 1 (node ", label, ")"));
    }
    if (node.source_layer() != 0)
      return unsupported(absl::StrCat("source_layer (node ", label, ")"));
    if (node.buffer_size_hint() != 0) {
      return unsupported(absl::StrCat("buffer_size_hint (node ", label, ")"));
    }
    if (node.has_profiler_config()) {
      return unsupported(absl::StrCat("profiler_config (node ", label, ")"));
    }
    if (!in_order(node.output_stream_handler())) {
      return unsupported(absl::StrCat("Output stream handler \"",
                                      node.output_stream_handler().output_stream_handler(),
                                      "\" (node ", label, ")"));
    }
  }
  return absl::OkStatus();
}

#pragma GCC diagnostic pop

namespace {

// Names the framework keeps for executors of its own.
bool IsReservedExecutorName(const std::string& name) {
  return name == "default" || name == "gpu" || absl::StartsWith(name, "__");
}

absl::Status ReservedExecutorName(const std::string& name) {
  return absl::InvalidArgumentError(
      absl::StrCat("The executor \"", name, "\" has a name reserved by the framework."));
}

}  // namespace

absl::Status ValidatedGraphConfig::CheckExecutors() const {
  std::set<std::string> declared;
  for (const ExecutorConfig& executor : config_.executor()) {
    if (IsReservedExecutorName(executor.name())) return ReservedExecutorName(executor.name());
    // The default executor's thread count is given in one place only.
    if (executor.name().empty() && config_.num_threads() != 0) {
      return absl::InvalidArgumentError(
          "The graph sets num_threads and also configures the default executor; set only one.");
    }
    // An empty type is accepted as well as ThreadPoolExecutor.
    if (!executor.type().empty() && executor.type() != "ThreadPoolExecutor") {
      return absl::InvalidArgumentError(
          absl::StrCat("Unknown executor type \"", executor.type(), "\"."));
    }
    // The duplicate check also catches a second executor with the empty name.
    if (!declared.insert(executor.name()).second) {
      return absl::InvalidArgumentError(
          absl::StrCat("The executor \"", executor.name(), "\" is declared more than once."));
    }
  }
  // Node executors are checked after every declaration has been collected, so the order of the
  // executor list does not matter.
  for (int i = 0; i < config_.node_size(); ++i) {
    const std::string& executor = config_.node(i).executor();
    if (IsReservedExecutorName(executor)) return ReservedExecutorName(executor);
    // An empty node executor means the default one and needs no declaration.
    if (!executor.empty() && !declared.count(executor)) {
      return absl::InvalidArgumentError(
          absl::StrCat("The executor \"", executor, "\" of node ", NodeLabel(config_.node(i), i),
                       " is not declared in the graph's executor list."));
    }
  }
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::BuildNode(int index) {
  const CalculatorGraphConfig::Node& node = config_.node(index);
  NodeInfo& info = nodes_[index];
  info.index = index;
  // Points into config_, so it stays valid only while config_ is left unmodified.
  info.config = &node;
  info.name = NodeLabel(node, index);
  info.executor = node.executor();
  // A lookup failure is replaced by a NotFound error naming the calculator and node index,
  // dropping the registry's own status.
  auto factory = CalculatorRegistry::Lookup(node.calculator());
  if (!factory.ok()) {
    return absl::NotFoundError(absl::StrCat("Unable to find Calculator or Subgraph \"",
                                            node.calculator(), "\" (node ", index, ")."));
  }
  info.factory = *factory;
  // The contract is filled in three steps, Initialize from the node config, then the calculator's
  // get_contract, then CheckNoMissingPorts; each failure is annotated with the node label.
  info.contract = std::make_unique<CalculatorContract>();
  MP_RETURN_IF_ERROR(info.contract->Initialize(node)) << "In node " << info.name;
  MP_RETURN_IF_ERROR(info.factory->get_contract(info.contract.get()))
      << "GetContract failed for node " << info.name;
  MP_RETURN_IF_ERROR(info.contract->CheckNoMissingPorts()) << "In node " << info.name;

  // The node's config wins; a graph-level handler stands in for it in every
  // node that sets none, over the calculator's own choice.
  InputStreamHandlerConfig handler;
  // Starts from the handler the contract names, then the graph-level and finally the node's own
  // handler overwrite it, so the last one set wins: calculator Immediate, graph FixedSize and node
  // unset give FixedSize.
  handler.set_input_stream_handler(info.contract->GetInputStreamHandler());
  *handler.mutable_options() = info.contract->GetInputStreamHandlerOptions();
  if (config_.has_input_stream_handler()) handler = config_.input_stream_handler();
  if (node.has_input_stream_handler()) handler = node.input_stream_handler();
  MP_ASSIGN_OR_RETURN(info.input_policy, PolicyByName(handler.input_stream_handler()),
                      _ << "In node " << info.name);
  // Without the options extension the NodeInfo defaults of trigger 2 and target 1 stand; when it
  // is present, trigger and target are clamped so zero or negative values become 1.
  if (info.input_policy == InputPolicy::kFixedSize &&
      handler.options().HasExtension(FixedSizeInputStreamHandlerOptions::ext)) {
    const auto& options = handler.options().GetExtension(FixedSizeInputStreamHandlerOptions::ext);
    info.fixed_size_trigger = std::max(1, options.trigger_queue_size());
    info.fixed_size_target = std::max(1, options.target_queue_size());
    info.fixed_min_size = options.fixed_min_size();
  }

  const PacketTypeSet& inputs = info.contract->Inputs();
  // One flag per input id, all false unless input_stream_info sets them; an entry naming a port
  // the node lacks is an error.
  info.back_edge.assign(inputs.NumEntries(), false);
  for (const InputStreamInfo& stream_info : node.input_stream_info()) {
    MP_ASSIGN_OR_RETURN(auto tag_index, ParseTagIndex(stream_info.tag_index()),
                        _ << "In node " << info.name);
    CollectionItemId id = inputs.GetId(tag_index.first, tag_index.second);
    RET_CHECK(id.IsValid()) << "input_stream_info names \"" << stream_info.tag_index()
                            << "\", which node " << info.name << " does not have.";
    info.back_edge[id.value()] = stream_info.back_edge();
  }
  // Sync sets hold input ids; a node with no inputs ends up with no sets under every policy.
  if (info.input_policy == InputPolicy::kSyncSet) {
    // Collects every id placed in an explicit set, so an unknown id or one listed twice fails the
    // check below.
    std::set<int> placed;
    if (handler.options().HasExtension(SyncSetInputStreamHandlerOptions::ext)) {
      for (const auto& set :
           handler.options().GetExtension(SyncSetInputStreamHandlerOptions::ext).sync_set()) {
        std::vector<int> ids;
        for (const std::string& tag_index_text : set.tag_index()) {
          MP_ASSIGN_OR_RETURN(auto tag_index, ParseTagIndex(tag_index_text));
          CollectionItemId id = inputs.GetId(tag_index.first, tag_index.second);
          RET_CHECK(id.IsValid() && placed.insert(id.value()).second)
              << "Bad sync set entry \"" << tag_index_text << "\" in node " << info.name;
          ids.push_back(id.value());
        }
        info.sync_sets.push_back(ids);
      }
    }
    // Inputs named in no set form one last set: inputs 0..3 with the set {0,2} give the sets {0,2}
    // and {1,3}, and with no options all inputs share one set.
    std::vector<int> rest;
    for (int i = 0; i < inputs.NumEntries(); ++i) {
      if (!placed.count(i)) rest.push_back(i);
    }
    if (!rest.empty()) info.sync_sets.push_back(rest);
  } else if (info.input_policy == InputPolicy::kImmediate) {
    // Each input gets its own set, so inputs are never synchronised with each other.
    for (int i = 0; i < inputs.NumEntries(); ++i) info.sync_sets.push_back({i});
  } else if (inputs.NumEntries() > 0) {
    // Back edges included: a loop's node runs once per timestamp, when the
    // loop has settled it too.
    info.sync_sets.emplace_back();
    for (int i = 0; i < inputs.NumEntries(); ++i) info.sync_sets[0].push_back(i);
  }
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::ConnectStreams() {
  // Gives each new stream name the next index in streams_; a name seen before is an error, so each
  // stream has exactly one producer. Graph inputs pass node -1 and keep a null type.
  auto add_stream = [this](const std::string& name, int node, int output) -> absl::Status {
    if (stream_index_.count(name)) {
      return absl::InvalidArgumentError(
          absl::StrCat("Stream \"", name, "\" has more than one producer."));
    }
    stream_index_[name] = static_cast<int>(streams_.size());
    StreamInfo info;
    info.name = name;
    info.producer_node = node;
    // The type lives in the producer's contract, which nodes_ holds through a unique_ptr, so the
    // pointer does not depend on where the NodeInfo itself sits.
    if (node >= 0) info.type = &nodes_[node].contract->Outputs().Get(CollectionItemId(output));
    streams_.push_back(std::move(info));
    return absl::OkStatus();
  };
  // Graph inputs are registered first, so they take the lowest stream indices, and a node output
  // that reuses a graph input's name counts as a second producer.
  MP_ASSIGN_OR_RETURN(auto graph_inputs, TagMap::Create(config_.input_stream()),
                      _ << "In the graph's input streams");
  for (const std::string& name : graph_inputs->Names())
    MP_RETURN_IF_ERROR(add_stream(name, -1, -1));
  // Outputs are registered node by node in output id order, so each node's output_streams is
  // indexed by output id.
  for (NodeInfo& node : nodes_) {
    const auto& names = node.contract->Outputs().TagMap()->Names();
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
      MP_RETURN_IF_ERROR(add_stream(names[i], node.index, i)) << "In node " << node.name;
      node.output_streams.push_back(stream_index_[names[i]]);
    }
  }
  // Inputs are resolved only after all producers are registered, so a node may consume a stream
  // produced by a node listed after it.
  for (NodeInfo& node : nodes_) {
    const auto& names = node.contract->Inputs().TagMap()->Names();
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
      auto it = stream_index_.find(names[i]);
      if (it == stream_index_.end()) {
        return absl::InvalidArgumentError(absl::StrCat("Input stream \"", names[i], "\" of node ",
                                                       node.name, " has no producer."));
      }
      node.input_streams.push_back(it->second);
      streams_[it->second].consumers.emplace_back(node.index, i);
    }
  }
  // Graph outputs only have to name an existing stream; they add no consumer.
  MP_ASSIGN_OR_RETURN(auto graph_outputs, TagMap::Create(config_.output_stream()),
                      _ << "In the graph's output streams");
  for (const std::string& name : graph_outputs->Names()) {
    RET_CHECK(stream_index_.count(name))
        << "Graph output stream \"" << name << "\" has no producer.";
  }
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::ConnectSidePackets() {
  // Returns a side packet's index, creating an entry with producer -1 the first time a name is
  // seen; unlike streams, a consumed side packet that no node produces is accepted and keeps
  // producer -1.
  auto index_of = [this](const std::string& name) {
    auto [it, inserted] = side_packet_index_.emplace(name, static_cast<int>(side_packets_.size()));
    if (inserted) side_packets_.push_back(SidePacketInfo{name});
    return it->second;
  };
  for (NodeInfo& node : nodes_) {
    const auto& names = node.contract->OutputSidePackets().TagMap()->Names();
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
      SidePacketInfo& info = side_packets_[index_of(names[i])];
      // The producer is set only here, so one already set means a second node outputs the same
      // name.
      if (info.producer_node >= 0) {
        return absl::InvalidArgumentError(
            absl::StrCat("Side packet \"", names[i], "\" has more than one producer."));
      }
      info.producer_node = node.index;
      node.output_side_packets.push_back(side_packet_index_[names[i]]);
    }
  }
  // Consumers may name side packets in any order relative to their producers, because index_of
  // creates entries that are still missing.
  for (NodeInfo& node : nodes_) {
    const auto& names = node.contract->InputSidePackets().TagMap()->Names();
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
      const int index = index_of(names[i]);
      side_packets_[index].consumers.emplace_back(node.index, i);
      node.input_side_packets.push_back(index);
    }
  }
  return absl::OkStatus();
}

void ValidatedGraphConfig::ResolveAnyTypes() {
  for (const StreamInfo& stream : streams_) {
    // Graph input streams carry no declared type, so no link is made for them.
    if (stream.type == nullptr) continue;
    for (const auto& [node, input] : stream.consumers) {
      PacketType& consumer = nodes_[node].contract->Inputs().Get(CollectionItemId(input));
      // Works on roots so that types already joined by earlier SetSameAs calls act as one. A
      // consumer root of any follows the producer's, otherwise a producer root of any follows the
      // consumer's, and two concrete roots are left for CheckTypes.
      PacketType* consumer_root = consumer.Root();
      // stream.type is held as const, but linking needs the mutable root; the type itself lives in
      // a contract owned through nodes_.
      PacketType* producer_root = const_cast<PacketType*>(stream.type)->Root();
      if (consumer_root == producer_root) continue;  // already linked (or a loop)
      if (consumer_root->IsAny()) {
        consumer_root->SetSameAs(producer_root);
      } else if (producer_root->IsAny()) {
        producer_root->SetSameAs(consumer_root);
      }
    }
  }
}

absl::Status ValidatedGraphConfig::CheckSidePacketTypes() const {
  for (const SidePacketInfo& side_packet : side_packets_) {
    // Side packets supplied by the host have no declared type to compare against.
    if (side_packet.producer_node < 0) continue;
    const NodeInfo& producer = nodes_[side_packet.producer_node];
    const auto& names = producer.contract->OutputSidePackets().TagMap()->Names();
    // SidePacketInfo keeps no output id, so it is recovered by name; ConnectSidePackets set this
    // producer from that same list, so the name is always found.
    const int output =
        static_cast<int>(std::find(names.begin(), names.end(), side_packet.name) - names.begin());
    const PacketType& produced =
        producer.contract->OutputSidePackets().Get(CollectionItemId(output));
    for (const auto& [node, id] : side_packet.consumers) {
      const PacketType& expected =
          nodes_[node].contract->InputSidePackets().Get(CollectionItemId(id));
      if (!expected.IsConsistentWith(produced)) {
        return absl::InvalidArgumentError(
            absl::StrCat("Input side packet \"", side_packet.name, "\" of node ", nodes_[node].name,
                         " expects type \"", expected.DebugTypeName(), "\" but node ",
                         producer.name, " produces \"", produced.DebugTypeName(), "\"."));
      }
    }
  }
  return absl::OkStatus();
}

void ValidatedGraphConfig::FindFedInputs() {
  // Only graph input streams, whose producer is -1, get a list; entries for all other streams stay
  // empty.
  fed_by_stream_.assign(streams_.size(), {});
  for (size_t s = 0; s < streams_.size(); ++s) {
    if (streams_[s].producer_node < 0) fed_by_stream_[s] = FedInputs({static_cast<int>(s)});
  }
  fed_by_node_.assign(nodes_.size(), {});
  // Source nodes are the ones with no input streams, and the walk for each starts from all of its
  // outputs at once.
  for (const NodeInfo& node : nodes_) {
    if (node.input_streams.empty()) {
      fed_by_node_[node.index] =
          FedInputs(std::deque<int>(node.output_streams.begin(), node.output_streams.end()));
    }
  }
}

// Breadth-first walk from the given streams that lists every forward consumer input and queues a
// node's outputs only the first time the node is reached, so cycles end. For example, graph input
// s feeding input 0 of A, whose output feeds input 1 of B, gives (A,0) and (B,1).
ValidatedGraphConfig::NodeInputs ValidatedGraphConfig::FedInputs(std::deque<int> streams) const {
  NodeInputs fed;
  std::vector<bool> reached(nodes_.size(), false);
  while (!streams.empty()) {
    const int stream = streams.front();
    streams.pop_front();
    for (const auto& [node, input] : streams_[stream].consumers) {
      // Back-edge inputs are neither listed nor followed, which keeps a loop's return input out of
      // the result.
      if (nodes_[node].back_edge[input]) continue;
      fed.emplace_back(node, input);
      if (reached[node]) continue;
      reached[node] = true;
      for (int output : nodes_[node].output_streams) streams.push_back(output);
    }
  }
  return fed;
}

absl::Status ValidatedGraphConfig::CheckTypes() const {
  for (const StreamInfo& stream : streams_) {
    // Graph inputs carry no producer type, so their consumers are not checked here.
    if (stream.type == nullptr) continue;
    for (const auto& [node, input] : stream.consumers) {
      const PacketType& expected = nodes_[node].contract->Inputs().Get(CollectionItemId(input));
      if (!expected.IsConsistentWith(*stream.type)) {
        return absl::InvalidArgumentError(
            absl::StrCat("Input stream \"", stream.name, "\" of node ", nodes_[node].name,
                         " expects packets of type \"", expected.DebugTypeName(), "\" but node ",
                         nodes_[stream.producer_node].name, " produces \"",
                         stream.type->DebugTypeName(), "\"."));
      }
    }
  }
  return absl::OkStatus();
}

absl::Status ValidatedGraphConfig::CheckCycles() const {
  // Kahn's algorithm over the stream edges that are not back edges.
  std::vector<int> pending(nodes_.size(), 0);
  for (const NodeInfo& node : nodes_) {
    for (size_t i = 0; i < node.input_streams.size(); ++i) {
      // Only forward inputs from other nodes are counted; graph inputs and back edges never hold a
      // node back.
      if (!node.back_edge[i] && streams_[node.input_streams[i]].producer_node >= 0) {
        ++pending[node.index];
      }
    }
  }
  std::deque<int> ready;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (pending[i] == 0) ready.push_back(static_cast<int>(i));
  }
  // Counts released nodes; if every node is released, no cycle of forward edges exists.
  size_t sorted = 0;
  while (!ready.empty()) {
    const int n = ready.front();
    ready.pop_front();
    ++sorted;
    // The decrement skips back edges exactly as the count above did, so pending reaches zero once
    // all forward producers have been released.
    for (int stream : nodes_[n].output_streams) {
      for (const auto& [consumer, input] : streams_[stream].consumers) {
        if (!nodes_[consumer].back_edge[input] && --pending[consumer] == 0)
          ready.push_back(consumer);
      }
    }
  }
  if (sorted == nodes_.size()) return absl::OkStatus();
  // A node still pending lies on a cycle or downstream of one; the first such node in index order
  // is named.
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (pending[i] > 0) {
      return absl::InvalidArgumentError(
          absl::StrCat("The graph has a cycle through node ", nodes_[i].name,
                       " whose closing input is not marked as a back edge (input_stream_info)."));
    }
  }
  // Reached only if the sorted count falls short while no node has pending inputs.
  return absl::InternalError("Cycle check failed.");
}

// Covers graph input streams and node outputs alike, and gives -1 for an unknown name.
int ValidatedGraphConfig::StreamIndex(const std::string& name) const {
  auto it = stream_index_.find(name);
  return it == stream_index_.end() ? -1 : it->second;
}

// The map also holds side packets that are only consumed, since ConnectSidePackets creates their
// entries.
int ValidatedGraphConfig::SidePacketIndex(const std::string& name) const {
  auto it = side_packet_index_.find(name);
  return it == side_packet_index_.end() ? -1 : it->second;
}

}  // namespace mediapipe
