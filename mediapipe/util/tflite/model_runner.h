// File: mediapipe/util/tflite/model_runner.h
//
// Runs one .tflite model on XNNPACK, with custom operators from an OpResolver in between.
//
//   MP_ASSIGN_OR_RETURN(std::unique_ptr<ModelRunner> runner,
//                       ModelRunner::Load(model_bytes, MediaPipeOpResolver()));
//   absl::Span<float> input = runner->Input(0);   // fill it, laid out as input_shape(0)
//   MP_RETURN_IF_ERROR(runner->Invoke());
//   absl::Span<const float> scores = runner->Output(1);
//
// Load once; per frame fill the inputs, Invoke, read the outputs. All element types are
// float32 and all shapes are the model's, fixed at load.

#ifndef MEDIAPIPE_UTIL_TFLITE_MODEL_RUNNER_H_
#define MEDIAPIPE_UTIL_TFLITE_MODEL_RUNNER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "mediapipe/util/tflite/execution_plan.h"
#include "mediapipe/util/tflite/model.h"
#include "mediapipe/util/tflite/op_resolver.h"
#include "mediapipe/util/tflite/xnnpack_handles.h"
#include "mediapipe/util/tflite/xnnpack_stage.h"

namespace mediapipe::tflite {

class ModelRunner {
 public:
  // Parses, checks and prepares `model`; keeps no pointer into it nor into `resolver`.
  // `num_threads` > 1 gives XNNPACK a thread pool of that size; 1 runs on the calling thread.
  // InvalidArgument for a corrupt model, Unimplemented for an operator it cannot run.
  static absl::StatusOr<std::unique_ptr<ModelRunner>> Load(absl::Span<const uint8_t> model,
                                                           const OpResolver& resolver,
                                                           int num_threads = 1);

  ModelRunner(const ModelRunner&) = delete;
  ModelRunner& operator=(const ModelRunner&) = delete;

  int num_inputs() const { return static_cast<int>(model_.inputs.size()); }
  int num_outputs() const { return static_cast<int>(model_.outputs.size()); }
  // REQUIRES for these four: 0 <= index < num_inputs() (or num_outputs()).
  const std::vector<int>& input_shape(int index) const;
  const std::vector<int>& output_shape(int index) const;
  // Where the caller writes input `index` before Invoke(); valid for the runner's lifetime.
  absl::Span<float> Input(int index);
  // Output `index` of the last Invoke(); overwritten by the next one.
  absl::Span<const float> Output(int index) const;

  // Runs the model once. Not thread-safe: one runner per calling context.
  absl::Status Invoke();

 private:
  // A custom operator bound to its operands' memory.
  struct CustomStep {
    std::unique_ptr<CustomOpKernel> kernel;
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
  };
  // One stage of the plan: an XNNPACK runtime (null if the stage has no XNNPACK operators),
  // then custom operators.
  struct Step {
    std::unique_ptr<XnnpackStage> xnnpack;
    std::vector<CustomStep> custom;
  };

  ModelRunner(Model model, ExecutionPlan plan);
  float* Storage(int tensor);
  absl::Status Prepare(const OpResolver& resolver, int num_threads);
  absl::StatusOr<CustomStep> PrepareCustom(int operator_index, const OpResolver& resolver);

  // Declaration order is destruction order reversed: the steps read the model's constants,
  // the buffers and the thread pool, so they are declared last.
  Model model_;
  ExecutionPlan plan_;
  std::vector<std::vector<float>> buffers_;  // per plan buffer, padded by XNN_EXTRA_BYTES
  UniqueThreadpool threadpool_;
  std::vector<Step> steps_;
};

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_MODEL_RUNNER_H_
