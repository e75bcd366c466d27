// File: session/graph_delegate.h
//
// The receiver of a graph wrapper's output packets (session/graph.h), apart from the wrapper
// itself so that the public session header (session/nuvela.h) can name it without pulling in
// the graph runtime's headers.
#ifndef SESSION_GRAPH_DELEGATE_H_
#define SESSION_GRAPH_DELEGATE_H_

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "mediapipe/gpu/pixel_buffer.h"

namespace mediapipe {
class Packet;
}  // namespace mediapipe

namespace nuvela {

class Graph;

// Receives the packets of the streams registered with addFrameOutputStream, on graph threads.
class GraphDelegate {
 public:
  virtual ~GraphDelegate() = default;
  // A frame of a kPixelBuffer stream with its packet's timestamp in microseconds, read back from
  // the GPU; lent for the call.
  virtual void mediapipeGraphDidOutputPixelBuffer(Graph& graph,
                                                  const mediapipe::PixelBuffer& pixel_buffer,
                                                  const std::string& stream_name,
                                                  int64_t timestamp_us) = 0;
  // A packet of a kRaw stream.
  virtual void mediapipeGraphDidOutputPacket(Graph& graph, const mediapipe::Packet& packet,
                                             const std::string& stream_name) = 0;
  // The run ended on its own with `error` (a node failed): no more outputs come from it, and
  // the frames-in-flight count is back at 0. Called on the run's watcher thread.
  virtual void mediapipeGraphDidFail(Graph& graph, const absl::Status& error) {}
};

}  // namespace nuvela

#endif  // SESSION_GRAPH_DELEGATE_H_
