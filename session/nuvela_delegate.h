// File: session/nuvela_delegate.h
#ifndef SESSION_NUVELA_DELEGATE_H_
#define SESSION_NUVELA_DELEGATE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "mediapipe/gpu/pixel_buffer.h"
#include "session/qos_receiver.h"

class Nuvela;

// The host's receiver of a session's processed frames. It is also a QoS receiver (with events
// ignored unless onQOS is overridden), so one object can serve as both:
//
//   class Host : public NuvelaDelegate {
//     void onEffectResultForFrame(Nuvela* session, const mediapipe::PixelBuffer& frame,
//                                 int64_t frame_time_us) override;
//     void onQOS(...) override;
//   };
//   auto host = std::make_shared<Host>();
//   session->setDelegate(host);
//   Nuvela::updateLogger(host);
class NuvelaDelegate : public nuvela::QosReceiver {
 public:
  // One processed frame (32-bit BGRA, the size of the submitted frame), on a graph thread, in
  // submission order. The buffer is lent for the call; copy the PixelBuffer (a reference) to
  // keep it. May drop the session's last reference (see session/nuvela.h, "Callbacks and
  // destruction"). Override this method or the next.
  virtual void onEffectResult(Nuvela* session, const mediapipe::PixelBuffer& pixel_buffer) {}

  // The same, with the time of the input frame the result belongs to, in microseconds (the
  // submitted time in seconds times 10^6, truncated toward zero). Frames dropped while the
  // previous one was in the graph have no result, so this tells which frames came back. By
  // default it calls onEffectResult(session, pixel_buffer).
  virtual void onEffectResultForFrame(Nuvela* session, const mediapipe::PixelBuffer& pixel_buffer,
                                      int64_t frame_time_us) {
    onEffectResult(session, pixel_buffer);
  }

  // The number of faces tracked in the frame submitted at `timestamp_us` (microseconds), on a
  // graph thread, before or after that frame's onEffectResult. Ignored unless overridden.
  virtual void onFacesFound(Nuvela* session, int64_t timestamp_us, int face_count) {}

  // The graph's run failed with `error` (the graph's error text): no result comes for the frame
  // in flight, and frames are refused (kGraphFailed) until session->startGraph() begins a fresh
  // run. On the graph's watcher thread; startGraph may be called from here. Ignored unless
  // overridden.
  virtual void onGraphFailed(Nuvela* session, const std::string& error) {}

  void onQOS(int32_t cmd, int32_t sub_cmd, int32_t error_code,
             const std::optional<std::string>& msg, int64_t start_time,
             int64_t exec_time) override {}
};

#endif  // SESSION_NUVELA_DELEGATE_H_
