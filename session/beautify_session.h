// File: session/beautify_session.h
//
// A Nuvela session driven the way a camera host drives it, one frame at a time: the frame goes
// in through processVideoFrameAtSeconds and the call waits for the delegate to hand back the
// processed frame (the session keeps one frame in flight); or, as a camera does, frames are
// offered without waiting and those arriving while one is in the graph are dropped. The `nuvela`
// tools, the benchmark and the bindings' FrameSession all drive the library through it, so that
// they see exactly what a host sees and recover from a failed run in one way.
//
//   absl::StatusOr<std::unique_ptr<BeautifySession>> session = BeautifySession::Start(config);
//   absl::StatusOr<mediapipe::PixelBuffer> out = (*session)->Process(frame, seconds);
//
// A failed run (a node's error): the call during which it happens (or, when no frame was in
// flight, the next call) fails with Aborted and the graph's error text; the next call starts a
// fresh run and goes on. So each failure is one error, never a wait for a result that cannot come.
//
// QoS: each driver receives its own session's events (Nuvela::create's own receiver) and leaves
// the process-wide receiver alone, so several drivers (or a host's receiver) coexist.
#ifndef SESSION_BEAUTIFY_SESSION_H_
#define SESSION_BEAUTIFY_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "mediapipe/gpu/pixel_buffer.h"
#include "session/nuvela.h"
#include "session/nuvela_config.h"

namespace nuvela {

class BeautifyHost;

class BeautifySession {
 public:
  // Creates a session with this driver as its delegate and own QoS receiver, starts the graph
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

  // Submits `frame` (32-bit BGRA) at `seconds` (increasing from call to call within a run) and
  // waits up to `timeout` for its result. DeadlineExceeded, with the library's last error if
  // any, when none comes; Aborted when the run failed (see above).
  absl::StatusOr<mediapipe::PixelBuffer> Process(const mediapipe::PixelBuffer& frame,
                                                 double seconds,
                                                 absl::Duration timeout = absl::Seconds(30));

  // Submits `frame` as a camera does, without waiting for its result. False when the session
  // dropped it because the previous frame was still in the graph (such a frame has no result);
  // an error for any other refusal, Aborted for a failed run.
  absl::StatusOr<bool> Offer(const mediapipe::PixelBuffer& frame, double seconds);
  // Waits up to `timeout` for the results of every frame accepted so far.
  absl::Status WaitForAllResults(absl::Duration timeout = absl::Seconds(30));
  // Frames accepted so far that have, or will have, a result.
  int64_t accepted() const { return submitted_; }

  // Frames in which the tracker found at least one face, among those whose tracking result has
  // arrived (all of them once the session is stopped; see Stop).
  int64_t frames_with_faces() const;
  // Stops the session early (as the destructor does) so that frames_with_faces() is final.
  void Stop();

 private:
  explicit BeautifySession(std::shared_ptr<BeautifyHost> host);
  absl::Status RefusalError(FrameOutcome outcome) const;
  // Waits for result number `count` (from 1), or for a failed run.
  absl::StatusOr<mediapipe::PixelBuffer> WaitForResult(int64_t count, absl::Duration timeout);
  // The error of a failed run; the next call starts a fresh one. The frames in flight are lost.
  absl::Status RunFailed(const std::string& error);
  // Starts the fresh run after a failure.
  absl::Status Restart();

  std::shared_ptr<BeautifyHost> host_;  // outlives the session, which holds it weakly
  std::shared_ptr<Nuvela> session_;
  int64_t submitted_ = 0;
  bool restart_needed_ = false;
};

}  // namespace nuvela

#endif  // SESSION_BEAUTIFY_SESSION_H_
