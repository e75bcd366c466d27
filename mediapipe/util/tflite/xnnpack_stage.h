// File: mediapipe/util/tflite/xnnpack_stage.h
//
// One XNNPACK runtime running a stage's operators (execution_plan.h), bound once to the
// runner's buffers for the stage's external tensors.

#ifndef MEDIAPIPE_UTIL_TFLITE_XNNPACK_STAGE_H_
#define MEDIAPIPE_UTIL_TFLITE_XNNPACK_STAGE_H_

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "mediapipe/util/tflite/execution_plan.h"
#include "mediapipe/util/tflite/model.h"
#include "mediapipe/util/tflite/xnnpack_handles.h"

namespace mediapipe::tflite {

class XnnpackStage {
 public:
  // Memory of a placed tensor, at least its size plus XNN_EXTRA_BYTES long.
  using Storage = std::function<float*(int tensor)>;

  // Builds the runtime for `operators` of `model` and binds every external tensor to
  // `storage(tensor)`. `model` (its constants), that memory and `threadpool` (may be null: run
  // on the calling thread) must outlive the stage; `plan` and `storage` are not kept.
  static absl::StatusOr<std::unique_ptr<XnnpackStage>> Create(const Model& model,
                                                              const ExecutionPlan& plan,
                                                              absl::Span<const int> operators,
                                                              const Storage& storage,
                                                              pthreadpool_t threadpool);

  // Runs the operators once. Not thread-safe.
  absl::Status Invoke();

 private:
  XnnpackStage(std::deque<std::vector<float>> constants, UniqueXnnRuntime runtime)
      : constants_(std::move(constants)), runtime_(std::move(runtime)) {}

  // Declared first: the runtime reads these until it is deleted.
  std::deque<std::vector<float>> constants_;
  UniqueXnnRuntime runtime_;
};

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_XNNPACK_STAGE_H_
