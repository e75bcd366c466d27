#ifndef MEDIAPIPE_FRAMEWORK_TOOL_SINK_H_
#define MEDIAPIPE_FRAMEWORK_TOOL_SINK_H_

#include <functional>
#include <string>
#include <vector>

#include "mediapipe/framework/calculator.pb.h"
#include "mediapipe/framework/packet.h"

// Calculators that hand a graph's packets to host code:
//   CallbackCalculator           input 0 -> side packet CALLBACK
//                                (std::function<void(const Packet&)>) per packet, or
//                                VECTOR_CALLBACK (std::function<void(const std::vector<Packet>&)>)
//                                once with all packets at Close.
//   CallbackWithHeaderCalculator like CallbackCalculator, with a HEADER input whose
//                                packets are passed first (headers are not used here).
//   CallbackPacketCalculator     copies each packet into the std::vector<Packet>* side
//                                packet OUTPUT (or calls CALLBACK).
//   MediaPipeInternalSidePacketToPacketStreamCalculator
//                                side packet 0 -> one packet at Timestamp::PostStream()
//                                on output 0, then closes.
namespace mediapipe {
namespace tool {

// Adds a CallbackCalculator node reading `stream_name` to `config` and returns,
// in `side_packet_name`, the name of the side packet that must carry the
// std::function<void(const Packet&)> when the graph starts.
void AddCallbackCalculator(const std::string& stream_name, CalculatorGraphConfig* config,
                           std::string* side_packet_name);

}  // namespace tool
}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_TOOL_SINK_H_
