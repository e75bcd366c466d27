#include "session/beautify_session.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "mediapipe/framework/port/status_macros.h"
#include "session/nuvela_delegate.h"

namespace nuvela {

// The session's delegate and own QoS receiver: keeps the latest result, the frames with faces,
// the library's errors and a failed run not yet told to the caller.
class BeautifyHost : public NuvelaDelegate {
 public:
  void onEffectResult(Nuvela*, const mediapipe::PixelBuffer& frame) override {
    absl::MutexLock lock(&mutex_);
    result_ = frame;  // a reference: the graph hands out a fresh buffer for every frame
    ++results_;
  }

  void onFacesFound(Nuvela*, int64_t timestamp_us, int face_count) override {
    absl::MutexLock lock(&mutex_);
    if (face_count > 0) frames_with_faces_.insert(timestamp_us);
  }

  void onGraphFailed(Nuvela*, const std::string& error) override {
    absl::MutexLock lock(&mutex_);
    failure_ = error;
  }

  void onQOS(int32_t cmd, int32_t sub_cmd, int32_t error_code,
             const std::optional<std::string>& msg, int64_t start_time,
             int64_t exec_time) override {
    // Loading (-101, -102) and starting (-104) failures, and any failure of the catalogue's
    // families (sub_cmd not 0), say what went wrong in their text.
    const bool start_failed =
        cmd == 0 && (error_code == -101 || error_code == -102 || error_code == -104);
    if (!start_failed && !(cmd >= 30700 && sub_cmd != 0)) return;
    absl::MutexLock lock(&mutex_);
    // Failures that follow from an earlier one (a graph that did not load cannot start) come
    // without a text: the earlier text, which names the cause, is kept.
    if (msg && !msg->empty()) {
      last_error_ = *msg;
    } else if (last_error_.empty()) {
      last_error_ = absl::StrCat("QoS event ", cmd, "/", sub_cmd);
    }
    if (start_failed) start_failed_ = true;
  }

  // Result number `count` (from 1); the failed run's error when the run failed first; nullopt
  // in both when `timeout` passed.
  struct Outcome {
    std::optional<mediapipe::PixelBuffer> result;
    std::optional<std::string> failure;
  };
  Outcome WaitForResult(int64_t count, absl::Duration timeout) {
    absl::MutexLock lock(&mutex_);
    auto arrived = [this, count]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      return results_ >= count || failure_.has_value();
    };
    Outcome outcome;
    if (!mutex_.AwaitWithTimeout(absl::Condition(&arrived), timeout)) return outcome;
    if (results_ >= count) {
      outcome.result = std::exchange(result_, mediapipe::PixelBuffer());
    } else {
      outcome.failure = std::exchange(failure_, std::nullopt);
    }
    return outcome;
  }

  // The failed run not yet told, if any.
  std::optional<std::string> TakeFailure() {
    absl::MutexLock lock(&mutex_);
    return std::exchange(failure_, std::nullopt);
  }
  // The failure of a run the session has refused a frame for: it is on its way, if not here.
  std::optional<std::string> WaitForFailure(absl::Duration timeout) {
    absl::MutexLock lock(&mutex_);
    auto failed = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return failure_.has_value(); };
    mutex_.AwaitWithTimeout(absl::Condition(&failed), timeout);
    return std::exchange(failure_, std::nullopt);
  }

  int64_t results() const {
    absl::MutexLock lock(&mutex_);
    return results_;
  }
  bool start_failed() const {
    absl::MutexLock lock(&mutex_);
    return start_failed_;
  }
  void ClearStartFailure() {
    absl::MutexLock lock(&mutex_);
    start_failed_ = false;
  }
  std::string last_error() const {
    absl::MutexLock lock(&mutex_);
    return last_error_;
  }
  int64_t frames_with_faces() const {
    absl::MutexLock lock(&mutex_);
    return static_cast<int64_t>(frames_with_faces_.size());
  }

 private:
  mutable absl::Mutex mutex_;
  mediapipe::PixelBuffer result_ ABSL_GUARDED_BY(mutex_);
  int64_t results_ ABSL_GUARDED_BY(mutex_) = 0;
  std::set<int64_t> frames_with_faces_ ABSL_GUARDED_BY(mutex_);
  std::string last_error_ ABSL_GUARDED_BY(mutex_);
  bool start_failed_ ABSL_GUARDED_BY(mutex_) = false;
  std::optional<std::string> failure_ ABSL_GUARDED_BY(mutex_);
};

namespace {

// How long a refused frame waits for the failure of its run to be told; it is on its way.
constexpr absl::Duration kFailureNoticeTimeout = absl::Seconds(30);

// What became of a frame the session did not take.
const char* RefusalText(FrameOutcome outcome) {
  switch (outcome) {
    case FrameOutcome::kAccepted:
      return "accepted";
    case FrameOutcome::kDroppedBusy:
      return "the previous frame was still in the graph";
    case FrameOutcome::kInvalidPixelFormat:
      return "not 32-bit BGRA";
    case FrameOutcome::kNoConfig:
      return "no settings";
    case FrameOutcome::kInvalidTime:
      return "frame time out of range";
    case FrameOutcome::kTimeNotIncreasing:
      return "frame time not after the previous frame's";
    case FrameOutcome::kSubmissionFailed:
      return "the graph refused the frame";
    case FrameOutcome::kParametersFailed:
      return "the graph refused the settings";
    case FrameOutcome::kGraphFailed:
      return "the graph failed";
  }
  return "unknown";
}

}  // namespace

BeautifySession::BeautifySession(std::shared_ptr<BeautifyHost> host) : host_(std::move(host)) {}

BeautifySession::~BeautifySession() { Stop(); }

void BeautifySession::Stop() { session_.reset(); }

absl::StatusOr<std::unique_ptr<BeautifySession>> BeautifySession::Start(
    std::shared_ptr<NuvelaConfig> config, int max_faces, bool full_range_detection) {
  auto host = std::make_shared<BeautifyHost>();
  std::unique_ptr<BeautifySession> runner(new BeautifySession(host));
  runner->session_ = Nuvela::create(host);
  if (!runner->session_) {
    return absl::ResourceExhaustedError("the beautification session could not be created");
  }
  runner->session_->setDelegate(host);
  if (max_faces != 1 || full_range_detection) {
    runner->session_->setFaceTracking(max_faces, full_range_detection);
  }
  runner->session_->startGraph();
  if (host->start_failed()) {
    return absl::FailedPreconditionError(
        absl::StrCat("the beautification graph did not start: ", host->last_error()));
  }
  runner->session_->updateConfig(std::move(config));
  return runner;
}

absl::Status BeautifySession::RefusalError(FrameOutcome outcome) const {
  const std::string error = host_->last_error();
  return absl::FailedPreconditionError(absl::StrCat("the session refused the frame (",
                                                    RefusalText(outcome), ")",
                                                    error.empty() ? "" : ": ", error));
}

absl::Status BeautifySession::RunFailed(const std::string& error) {
  restart_needed_ = true;
  submitted_ = host_->results();
  return absl::AbortedError(
      absl::StrCat("the graph failed (the next frame starts it again): ", error));
}

absl::Status BeautifySession::Restart() {
  restart_needed_ = false;
  host_->ClearStartFailure();
  session_->startGraph();
  if (host_->start_failed()) {
    return absl::FailedPreconditionError(
        absl::StrCat("the beautification graph did not start again: ", host_->last_error()));
  }
  return absl::OkStatus();
}

absl::StatusOr<bool> BeautifySession::Offer(const mediapipe::PixelBuffer& frame, double seconds) {
  if (!session_) return absl::FailedPreconditionError("the session is stopped");
  // A run that failed while no frame was in flight is told once, here.
  if (std::optional<std::string> failure = host_->TakeFailure()) return RunFailed(*failure);
  if (restart_needed_) {
    MP_RETURN_IF_ERROR(Restart());
  }
  const FrameOutcome outcome = session_->processVideoFrameAtSeconds(frame, seconds);
  if (outcome == FrameOutcome::kDroppedBusy) return false;
  if (outcome == FrameOutcome::kGraphFailed) {
    return RunFailed(host_->WaitForFailure(kFailureNoticeTimeout).value_or(host_->last_error()));
  }
  if (outcome != FrameOutcome::kAccepted) return RefusalError(outcome);
  ++submitted_;
  return true;
}

absl::StatusOr<mediapipe::PixelBuffer> BeautifySession::WaitForResult(int64_t count,
                                                                      absl::Duration timeout) {
  BeautifyHost::Outcome outcome = host_->WaitForResult(count, timeout);
  if (outcome.result) return *std::move(outcome.result);
  if (outcome.failure) return RunFailed(*outcome.failure);
  const std::string error = host_->last_error();
  return absl::DeadlineExceededError(
      absl::StrCat("the session returned no frame", error.empty() ? "" : ": ", error));
}

absl::StatusOr<mediapipe::PixelBuffer> BeautifySession::Process(const mediapipe::PixelBuffer& frame,
                                                                double seconds,
                                                                absl::Duration timeout) {
  MP_ASSIGN_OR_RETURN(const bool accepted, Offer(frame, seconds));
  // A refused frame has no result to wait for.
  if (!accepted) return RefusalError(FrameOutcome::kDroppedBusy);
  return WaitForResult(submitted_, timeout);
}

absl::Status BeautifySession::WaitForAllResults(absl::Duration timeout) {
  return WaitForResult(submitted_, timeout).status();
}

int64_t BeautifySession::frames_with_faces() const { return host_->frames_with_faces(); }

}  // namespace nuvela
