#ifndef MEDIAPIPE_FRAMEWORK_SUBGRAPH_H_
#define MEDIAPIPE_FRAMEWORK_SUBGRAPH_H_

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "mediapipe/framework/calculator.pb.h"
#include "mediapipe/framework/tool/options_util.h"

namespace mediapipe {

// A node type that stands for a whole graph: when a graph is initialised,
// each node whose type is a registered subgraph is replaced by the nodes of
// the config that GetConfig() returns, with its streams and side packets
// renamed to the node's (see tool/subgraph_expansion.h).
class Subgraph {
 public:
  using SubgraphOptions = CalculatorGraphConfig::Node;
  virtual ~Subgraph() = default;
  // `options` is the node being expanded (its options and ports).
  virtual absl::StatusOr<CalculatorGraphConfig> GetConfig(const SubgraphOptions& options) = 0;

  template <typename T>
  static T GetOptions(const SubgraphOptions& supgraph_node) {
    return tool::GetNodeOptions<T>(supgraph_node);
  }
};

// A subgraph given as a config.
class ProtoSubgraph : public Subgraph {
 public:
  explicit ProtoSubgraph(CalculatorGraphConfig config) : config_(std::move(config)) {}
  absl::StatusOr<CalculatorGraphConfig> GetConfig(const SubgraphOptions&) override {
    return config_;
  }

 private:
  CalculatorGraphConfig config_;
};

// A subgraph compiled into the library as a serialized config; parsed each
// time a graph that uses it is initialised.
class EmbeddedSubgraph : public Subgraph {
 public:
  EmbeddedSubgraph(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  absl::StatusOr<CalculatorGraphConfig> GetConfig(const SubgraphOptions&) override;

 private:
  const unsigned char* data_;
  size_t size_;
};

// Subgraph types by name. The global registry is filled by static
// initialisers; a graph may add configs of its own, which shadow global ones.
class GraphRegistry {
 public:
  using Factory = std::function<std::unique_ptr<Subgraph>()>;

  GraphRegistry() = default;
  static GraphRegistry& global_graph_registry();

  void Register(const std::string& type, Factory factory);
  void Register(const std::string& type, const CalculatorGraphConfig& config);
  bool IsRegistered(const std::string& type) const;
  // The expanded config of `type` for `node`.
  absl::StatusOr<CalculatorGraphConfig> CreateByName(const std::string& type,
                                                     const Subgraph::SubgraphOptions& node) const;

 private:
  mutable absl::Mutex mutex_;
  std::map<std::string, Factory> factories_ ABSL_GUARDED_BY(mutex_);
};

namespace internal {
template <typename T>
bool RegisterSubgraph(const char* name) {
  GraphRegistry::global_graph_registry().Register(
      name, [] { return std::unique_ptr<Subgraph>(new T()); });
  return true;
}
bool RegisterEmbeddedSubgraph(const char* type, const unsigned char* data, size_t size);
}  // namespace internal

}  // namespace mediapipe

// Registers Subgraph class `name` under its own name.
#define REGISTER_MEDIAPIPE_GRAPH(name)                                               \
  static const bool MEDIAPIPE_SUBGRAPH_CONCAT(subgraph_registration_, __COUNTER__) = \
      ::mediapipe::internal::RegisterSubgraph<name>(#name)
#define MEDIAPIPE_SUBGRAPH_CONCAT_INNER(a, b) a##b
#define MEDIAPIPE_SUBGRAPH_CONCAT(a, b) MEDIAPIPE_SUBGRAPH_CONCAT_INNER(a, b)

#endif  // MEDIAPIPE_FRAMEWORK_SUBGRAPH_H_
