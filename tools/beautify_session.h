// File: tools/beautify_session.h
//
// A Nuvela session driven the way a camera host drives it, one frame at a time: the frame goes
// in through processVideoFrameAtSeconds and the call waits for the delegate to hand back the
// processed frame (the session keeps one frame in flight); or, as a camera does, frames are
// offered without waiting and those arriving while one is in the graph are dropped. The tools
// that beautify files and the benchmark use it, so that they see exactly what a host sees.
//
//   absl::StatusOr<std::unique_ptr<BeautifySession>> session = BeautifySession::Start(config);
//   absl::StatusOr<mediapipe::PixelBuffer> out = (*session)->Process(frame, seconds);
#ifndef TOOLS_BEAUTIFY_SESSION_H_
#define TOOLS_BEAUTIFY_SESSION_H_

#include <cstdint>
#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "mediapipe/gpu/pixel_buffer.h"
#include "session/nuvela.h"
#include "session/nuvela_config.h"

namespace nuvela::tools {

class BeautifyHost;

class BeautifySession {
 public:
  // Creates a session, registers this process's QoS receiver and the delegate, starts the graph
  // and applies `config` (encoded). FailedPrecondition with the library's own message when the
  // graph cannot be loaded or started.
  // `max_faces` and `full_range_detection` set the session's face tracking
  // (Nuvela::setFaceTracking); the defaults are the camera's.
  static absl::StatusOr<std::unique_ptr<BeautifySession>> Start(
      std::shared_ptr<NuvelaConfig> config, int max_faces = 1, bool full_range_detection = false);
  // Stops the session; every output of the submitted frames has arrived when this returns.
  ~BeautifySession();
  BeautifySession(const BeautifySession&) = delete;
  BeautifySession& operator=(const BeautifySession&) = delete;

  // Submits `frame` (32-bit BGRA) at `seconds` (increasing from call to call) and waits up to
  // `timeout` for its result. DeadlineExceeded, with the library's last error if any, when none
  // comes.
  absl::StatusOr<mediapipe::PixelBuffer> Process(const mediapipe::PixelBuffer& frame,
                                                 double seconds,
                                                 absl::Duration timeout = absl::Seconds(30));

  // Submits `frame` as a camera does, without waiting for its result. False when the session
  // dropped it because the previous frame was still in the graph (such a frame has no result);
  // an error for any other refusal.
  absl::StatusOr<bool> Offer(const mediapipe::PixelBuffer& frame, double seconds);
  // Waits up to `timeout` for the results of every frame accepted so far.
  absl::Status WaitForAllResults(absl::Duration timeout = absl::Seconds(30));
  // Frames accepted so far: each has, or will have, one result.
  int64_t accepted() const { return submitted_; }

  // Frames in which the tracker found at least one face, among those whose tracking result has
  // arrived (all of them once the session is stopped; see Stop).
  int64_t frames_with_faces() const;
  // Stops the session early (as the destructor does) so that frames_with_faces() is final.
  void Stop();

 private:
  explicit BeautifySession(std::shared_ptr<BeautifyHost> host);
  absl::Status RefusalError(FrameOutcome outcome) const;
  // Waits for result number `count` (from 1).
  absl::StatusOr<mediapipe::PixelBuffer> WaitForResult(int64_t count, absl::Duration timeout);

  std::shared_ptr<BeautifyHost> host_;  // outlives the session, which holds it weakly
  std::shared_ptr<Nuvela> session_;
  int64_t submitted_ = 0;
};

}  // namespace nuvela::tools

#endif  // TOOLS_BEAUTIFY_SESSION_H_
