#ifndef MEDIAPIPE_FRAMEWORK_TOOL_SUBGRAPH_EXPANSION_H_
#define MEDIAPIPE_FRAMEWORK_TOOL_SUBGRAPH_EXPANSION_H_

#include "absl/status/status.h"
#include "mediapipe/framework/calculator.pb.h"
#include "mediapipe/framework/subgraph.h"

namespace mediapipe {
namespace tool {

// Replaces, repeatedly, every node whose type is a subgraph in `registry` (and
// not a calculator) by the subgraph's nodes, until only calculators remain:
// - the subgraph's interface names ("TAG:index:name" of its input/output
//   streams and side packets) become the names the node connects there;
// - an interface input or input side packet that the node leaves unconnected
//   is removed from every inner node that reads it;
// - every other inner name gets a prefix unique to the expanded node;
// - inner `option_value` entries copy fields of the subgraph's options (its
//   graph_options merged with the node's own options of that type).
// Fails on an unknown node type, a malformed name, or nesting deeper than 64.
absl::Status ExpandSubgraphs(CalculatorGraphConfig* config, const GraphRegistry& registry);

// Applies the `option_value` entries of the nodes of `subgraph` given the
// subgraph's options and the node being expanded.
absl::Status ApplyOptionValues(const CalculatorGraphConfig::Node& parent,
                               CalculatorGraphConfig* subgraph);

}  // namespace tool
}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_TOOL_SUBGRAPH_EXPANSION_H_
