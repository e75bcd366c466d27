// SwitchContainer: a node that holds several alternative nodes ("channels")
// and runs the one that ENABLE / SELECT (stream or side packet) or its options
// choose. It expands into a SwitchDemuxCalculator in front of the contained
// nodes and a SwitchMuxCalculator behind them:
//
//   node {
//     calculator: "SwitchContainer"
//     input_side_packet: "ENABLE:with_attention"
//     input_stream: "TENSORS:in"  output_stream: "LANDMARKS:out"
//     options { [mediapipe.SwitchContainerOptions.ext] {
//       contained_node { calculator: "A" ... }   # channel 0
//       contained_node { calculator: "B" ... }   # channel 1
//     } }
//   }
//
// Each contained node is wired by tag and index to the container's ports, over
// names of its own channel ("c<channel>__<name>"); one that names no ports gets them all.
//
// An ENABLE or SELECT stream first passes a PacketSequencerCalculator ticked by the routed
// streams (all of them, or those named in `tick_input_stream`): a selection then takes
// effect at the next routed timestamp, and the demux and mux route each timestamp by the
// channel selected for it. `async_selection` lets selections through as they come.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/framework/tool/switch_container.pb.h"
#include "mediapipe/framework/tool/tag_map.h"

namespace mediapipe {
namespace {

using Node = CalculatorGraphConfig::Node;
using Names = google::protobuf::RepeatedPtrField<std::string>;

bool IsControl(const std::string& tag) { return tag == "ENABLE" || tag == "SELECT"; }

// Names of the control streams after the sequencer, by original name.
using Renames = std::map<std::string, std::string>;

std::string Renamed(const Renames& renames, const std::string& name) {
  auto it = renames.find(name);
  return it != renames.end() ? it->second : name;
}

// An untagged entry is written bare: its index is its position among the bare
// entries, which the callers keep by writing them in their original order.
std::string Entry(const std::string& tag, int index, const std::string& name) {
  return tag.empty() ? name : absl::StrCat(tag, ":", index, ":", name);
}

std::string ChannelName(int channel, const std::string& name) {
  return absl::StrCat("c", channel, "__", name);
}

std::string ChannelTag(int channel, const std::string& tag) {
  return absl::StrCat("C", channel, "__", tag);
}

// Calls `f(tag, index, name)` for each entry of `names`.
template <typename F>
absl::Status ForEachEntry(const Names& names, F f) {
  int bare = 0;
  for (const std::string& text : names) {
    MP_ASSIGN_OR_RETURN(TagIndexName entry, ParseTagIndexName(text, bare));
    if (entry.tag.empty()) ++bare;
    f(entry.tag, entry.index, entry.name);
  }
  return absl::OkStatus();
}

// Points each port of `contained` that the container also has at the channel's copy. A
// contained node that lists no ports of a kind takes all of the container's (control ports
// aside), as MediaPipe's graphs expect: their contained nodes name no ports at all.
absl::Status WireContained(const Names& container, int channel, Names* contained) {
  if (contained->empty()) {
    MP_RETURN_IF_ERROR(
        ForEachEntry(container, [&](const std::string& tag, int index, const std::string& name) {
          if (!IsControl(tag)) *contained->Add() = Entry(tag, index, name);
        }));
  }
  std::map<std::pair<std::string, int>, std::string> by_port;
  MP_RETURN_IF_ERROR(
      ForEachEntry(container, [&](const std::string& tag, int index, const std::string& name) {
        by_port[{tag, index}] = name;
      }));
  Names rewired;
  MP_RETURN_IF_ERROR(
      ForEachEntry(*contained, [&](const std::string& tag, int index, const std::string& name) {
        auto it = by_port.find({tag, index});
        *rewired.Add() =
            Entry(tag, index, ChannelName(channel, it != by_port.end() ? it->second : name));
      }));
  *contained = std::move(rewired);
  return absl::OkStatus();
}

class SwitchContainer : public Subgraph {
 public:
  absl::StatusOr<CalculatorGraphConfig> GetConfig(const SubgraphOptions& node) override {
    const SwitchContainerOptions options = GetOptions<SwitchContainerOptions>(node);
    const int channels = options.contained_node_size();
    RET_CHECK_GT(channels, 0) << "SwitchContainer needs at least one contained_node.";
    CalculatorGraphConfig config;
    *config.mutable_input_stream() = node.input_stream();
    *config.mutable_output_stream() = node.output_stream();
    *config.mutable_input_side_packet() = node.input_side_packet();
    *config.mutable_output_side_packet() = node.output_side_packet();

    SwitchContainerOptions selection = options;
    selection.clear_contained_node();
    MP_ASSIGN_OR_RETURN(const Renames timed, AddSequencers(node.input_stream(), options, &config));
    Node* demux = config.add_node();
    demux->set_calculator("SwitchDemuxCalculator");
    *demux->mutable_options()->MutableExtension(SwitchContainerOptions::ext) = selection;
    MP_RETURN_IF_ERROR(Route(node.input_stream(), timed, channels, demux->mutable_input_stream(),
                             demux->mutable_output_stream()));
    MP_RETURN_IF_ERROR(Route(node.input_side_packet(), {}, channels,
                             demux->mutable_input_side_packet(),
                             demux->mutable_output_side_packet()));
    for (int channel = 0; channel < channels; ++channel) {
      Node* contained = config.add_node();
      *contained = options.contained_node(channel);
      MP_RETURN_IF_ERROR(
          WireContained(node.input_stream(), channel, contained->mutable_input_stream()));
      MP_RETURN_IF_ERROR(
          WireContained(node.output_stream(), channel, contained->mutable_output_stream()));
      MP_RETURN_IF_ERROR(
          WireContained(node.input_side_packet(), channel, contained->mutable_input_side_packet()));
      MP_RETURN_IF_ERROR(WireContained(node.output_side_packet(), channel,
                                       contained->mutable_output_side_packet()));
    }
    Node* mux = config.add_node();
    mux->set_calculator("SwitchMuxCalculator");
    *mux->mutable_options()->MutableExtension(SwitchContainerOptions::ext) = selection;
    MP_RETURN_IF_ERROR(Merge(node.input_stream(), timed, node.output_stream(), channels,
                             mux->mutable_input_stream(), mux->mutable_output_stream()));
    MP_RETURN_IF_ERROR(Merge(node.input_side_packet(), {}, node.output_side_packet(), channels,
                             mux->mutable_input_side_packet(), mux->mutable_output_side_packet()));
    return config;
  }

 private:
  // Adds a sequencer for each control stream; returns the re-timed names.
  static absl::StatusOr<Renames> AddSequencers(const Names& container_inputs,
                                               const SwitchContainerOptions& options,
                                               CalculatorGraphConfig* config) {
    std::set<std::pair<std::string, int>> tick_ports;
    for (const std::string& text : options.tick_input_stream()) {
      MP_ASSIGN_OR_RETURN(auto port, ParseTagIndex(text));
      tick_ports.insert(port);
    }
    std::vector<std::string> ticks;
    Renames timed;
    MP_RETURN_IF_ERROR(ForEachEntry(
        container_inputs, [&](const std::string& tag, int index, const std::string& name) {
          if (IsControl(tag)) {
            timed[name] = absl::StrCat(name, "_timed");
          } else if (tick_ports.empty() || tick_ports.count({tag, index})) {
            ticks.push_back(name);
          }
        }));
    for (const auto& [name, timed_name] : timed) {
      Node* sequencer = config->add_node();
      sequencer->set_calculator("PacketSequencerCalculator");
      if (!options.async_selection()) {
        sequencer->mutable_input_stream_handler()->set_input_stream_handler(
            "DefaultInputStreamHandler");
      }
      sequencer->add_input_stream(absl::StrCat("INPUT:", name));
      for (size_t i = 0; i < ticks.size(); ++i) {
        sequencer->add_input_stream(absl::StrCat("TICK:", i, ":", ticks[i]));
      }
      sequencer->add_output_stream(absl::StrCat("OUTPUT:", timed_name));
    }
    return timed;
  }

  // Demux side: control and routed ports in, one copy per channel out.
  static absl::Status Route(const Names& container_inputs, const Renames& timed, int channels,
                            Names* in, Names* out) {
    return ForEachEntry(
        container_inputs, [&](const std::string& tag, int index, const std::string& name) {
          *in->Add() = Entry(tag, index, IsControl(tag) ? Renamed(timed, name) : name);
          if (IsControl(tag)) return;
          for (int c = 0; c < channels; ++c)
            *out->Add() = Entry(ChannelTag(c, tag), index, ChannelName(c, name));
        });
  }

  // Mux side: control ports and every channel's outputs in, the container's outputs out.
  static absl::Status Merge(const Names& container_inputs, const Renames& timed,
                            const Names& container_outputs, int channels, Names* in, Names* out) {
    MP_RETURN_IF_ERROR(ForEachEntry(
        container_inputs, [&](const std::string& tag, int index, const std::string& name) {
          if (IsControl(tag)) *in->Add() = Entry(tag, index, Renamed(timed, name));
        }));
    return ForEachEntry(container_outputs,
                        [&](const std::string& tag, int index, const std::string& name) {
                          *out->Add() = Entry(tag, index, name);
                          for (int c = 0; c < channels; ++c)
                            *in->Add() = Entry(ChannelTag(c, tag), index, ChannelName(c, name));
                        });
  }
};
REGISTER_MEDIAPIPE_GRAPH(SwitchContainer);

}  // namespace
}  // namespace mediapipe
