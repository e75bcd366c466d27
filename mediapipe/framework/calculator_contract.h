#ifndef MEDIAPIPE_FRAMEWORK_CALCULATOR_CONTRACT_H_
#define MEDIAPIPE_FRAMEWORK_CALCULATOR_CONTRACT_H_

#include <map>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "mediapipe/framework/calculator.pb.h"
#include "mediapipe/framework/graph_service.h"
#include "mediapipe/framework/mediapipe_options.pb.h"
#include "mediapipe/framework/packet_type.h"
#include "mediapipe/framework/timestamp.h"
#include "mediapipe/framework/tool/options_util.h"

namespace mediapipe {

// What a calculator declares about a node in GetContract: the type of each
// input, output and side packet (all of which the node config names), its
// input stream handler, timestamp offset and the services it uses.
class CalculatorContract {
 public:
  // Builds the port sets from the node's "TAG:index:name" lists.
  absl::Status Initialize(const CalculatorGraphConfig::Node& node);

  PacketTypeSet& Inputs() { return inputs_; }
  PacketTypeSet& Outputs() { return outputs_; }
  PacketTypeSet& InputSidePackets() { return input_side_packets_; }
  PacketTypeSet& OutputSidePackets() { return output_side_packets_; }
  const PacketTypeSet& Inputs() const { return inputs_; }
  const PacketTypeSet& Outputs() const { return outputs_; }
  const PacketTypeSet& InputSidePackets() const { return input_side_packets_; }
  const PacketTypeSet& OutputSidePackets() const { return output_side_packets_; }

  const CalculatorGraphConfig::Node& GetNodeConfig() const { return *node_; }
  const std::string& GetNodeName() const { return node_->name(); }
  template <typename T>
  const T& Options() const {
    return options_.Get<T>();
  }

  void SetInputStreamHandler(const std::string& name) { input_stream_handler_ = name; }
  void SetInputStreamHandlerOptions(const MediaPipeOptions& options) {
    input_stream_handler_options_ = options;
  }
  const std::string& GetInputStreamHandler() const { return input_stream_handler_; }
  const MediaPipeOptions& GetInputStreamHandlerOptions() const {
    return input_stream_handler_options_;
  }

  // Outputs at input timestamp t will be at t + offset or later; lets the graph
  // advance the outputs' timestamp bounds when the node emits nothing.
  void SetTimestampOffset(TimestampDiff offset) { timestamp_offset_ = offset; }
  TimestampDiff GetTimestampOffset() const { return timestamp_offset_; }
  bool HasTimestampOffset() const { return timestamp_offset_ != TimestampDiff::Unset(); }

  // Process() is also called when only timestamp bounds advance (with empty
  // input packets at the settled timestamp).
  void SetProcessTimestampBounds(bool process) { process_timestamp_bounds_ = process; }
  bool GetProcessTimestampBounds() const { return process_timestamp_bounds_; }

  template <typename T>
  GraphServiceRequest& UseService(const GraphService<T>& service) {
    auto it = service_requests_.emplace(service.key, GraphServiceRequest(service)).first;
    return it->second;
  }
  const std::map<std::string, GraphServiceRequest>& ServiceRequests() const {
    return service_requests_;
  }

  // An error naming the first port the calculator asked for that the node
  // does not have, if any.
  absl::Status CheckNoMissingPorts() const;

 private:
  const CalculatorGraphConfig::Node* node_ = nullptr;
  tool::OptionsMap options_;
  PacketTypeSet inputs_, outputs_, input_side_packets_, output_side_packets_;
  std::string input_stream_handler_;
  MediaPipeOptions input_stream_handler_options_;
  TimestampDiff timestamp_offset_ = TimestampDiff::Unset();
  bool process_timestamp_bounds_ = false;
  std::map<std::string, GraphServiceRequest> service_requests_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_CALCULATOR_CONTRACT_H_
