/*
 * Loads a model into a runner by parsing the bytes, planning execution, allocating one zeroed
 * float buffer per plan buffer, and then preparing every plan stage as an optional XNNPACK runtime
 * followed by custom kernels bound to tensor addresses. Each tensor's storage is found through its
 * plan placement, which is a buffer index plus a float offset. Prepare stores raw pointers into
 * buffers_ and into the model's constant data, so buffers_ must not be resized after construction.
 * Invoke walks the steps in plan order, running a stage's XNNPACK runtime before that stage's
 * custom kernels.
 */
#include "mediapipe/util/tflite/model_runner.h"

#include <utility>

#include "absl/memory/memory.h"
#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/util/tflite/model_parser.h"

namespace mediapipe::tflite {

absl::StatusOr<std::unique_ptr<ModelRunner>> ModelRunner::Load(absl::Span<const uint8_t> model,
                                                               const OpResolver& resolver,
                                                               int num_threads) {
  // Parsing and planning run before any allocation, so a corrupt or unplannable model fails here
  // with the error status those calls return.
  MP_ASSIGN_OR_RETURN(Model parsed, ParseModel(model));
  MP_ASSIGN_OR_RETURN(ExecutionPlan plan, PlanExecution(parsed));
  // The constructor is private, so std::make_unique cannot reach it; WrapUnique over a plain new
  // is used instead.
  auto runner = absl::WrapUnique(new ModelRunner(std::move(parsed), std::move(plan)));
  // Prepare runs only after the runner sits at its final heap address, because the steps it builds
  // keep pointers into this object's buffers_ and model_.
  MP_RETURN_IF_ERROR(runner->Prepare(resolver, num_threads));
  return runner;
}

ModelRunner::ModelRunner(Model model, ExecutionPlan plan)
    : model_(std::move(model)), plan_(std::move(plan)) {
  // XNNPACK may read up to XNN_EXTRA_BYTES past the end of any input.
  constexpr size_t kExtraFloats = (XNN_EXTRA_BYTES + sizeof(float) - 1) / sizeof(float);
  // Each buffer holds the plan's size in floats plus the padding rounded up to whole floats; for
  // example, 10 extra bytes would give (10 + 3) / 4 = 3 floats, which is 12 bytes. Every element
  // starts at zero.
  for (size_t size : plan_.buffer_sizes) buffers_.emplace_back(size + kExtraFloats, 0.0f);
}

float* ModelRunner::Storage(int tensor) {
  const ExecutionPlan::Placement& placement = plan_.placements[tensor];
  // A buffer of -1 means the tensor has no storage; this is checked only in debug builds, so
  // callers must pass only tensors that the plan placed.
  DCHECK_NE(placement.buffer, -1);
  return buffers_[placement.buffer].data() + placement.offset;
}

absl::Status ModelRunner::Prepare(const OpResolver& resolver, int num_threads) {
  // With num_threads of 1 or less, threadpool_ stays null and get() hands null to every
  // XnnpackStage.
  if (num_threads > 1) {
    threadpool_.reset(pthreadpool_create(num_threads));
    if (threadpool_ == nullptr) return absl::InternalError("Failed to create a thread pool.");
  }
  // The lambda captures this, so its pointers are valid only while the runner lives and buffers_
  // keeps its size.
  const XnnpackStage::Storage storage = [this](int tensor) { return Storage(tensor); };
  for (const ExecutionPlan::Stage& stage : plan_.stages) {
    // One Step is added per plan stage, even when the stage turns out to have no operators of
    // either kind.
    Step& step = steps_.emplace_back();
    if (!stage.xnn_operators.empty()) {
      MP_ASSIGN_OR_RETURN(step.xnnpack, XnnpackStage::Create(model_, plan_, stage.xnn_operators,
                                                             storage, threadpool_.get()));
    }
    // Custom operators are bound in the stage's listed order; the first one that fails aborts
    // Load.
    for (int index : stage.custom_operators) {
      MP_ASSIGN_OR_RETURN(CustomStep custom, PrepareCustom(index, resolver));
      step.custom.push_back(std::move(custom));
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<ModelRunner::CustomStep> ModelRunner::PrepareCustom(int operator_index,
                                                                   const OpResolver& resolver) {
  const Operator& op = model_.operators[operator_index];
  const std::string label =
      absl::StrCat("Custom operator ", operator_index, " '", op.custom_name, "' v", op.version);
  const CustomOpFactory factory = resolver.FindCustom(op.custom_name, op.version);
  // A lookup that finds no factory for this exact name and version is Unimplemented, not
  // InvalidArgument.
  if (factory == nullptr) return absl::UnimplementedError(label + " is not in the resolver.");

  CustomOpContext context{op.custom_options, {}, {}};
  CustomStep step;
  for (int t : op.inputs) {
    // A negative index marks an absent operand; only float32 inputs are accepted, while the
    // outputs get no type check here.
    if (t < 0 || model_.tensors[t].type != TensorType::kFloat32) {
      return absl::InvalidArgumentError(label + " reads an absent or non-float operand.");
    }
    context.input_shapes.push_back(model_.tensors[t].shape);
    // Constant inputs are read straight from the model's float data, and all other inputs from
    // plan storage.
    step.inputs.push_back(model_.tensors[t].is_constant() ? model_.tensors[t].float_data.data()
                                                          : Storage(t));
  }
  for (int t : op.outputs) {
    context.output_shapes.push_back(model_.tensors[t].shape);
    step.outputs.push_back(Storage(t));
  }
  // A factory error keeps its own code, but its message gets the label prefixed.
  MP_ASSIGN_OR_RETURN(step.kernel, factory(context), _.SetPrepend() << label << ": ");
  return step;
}

const std::vector<int>& ModelRunner::input_shape(int index) const {
  return model_.tensors[model_.inputs[index]].shape;
}

const std::vector<int>& ModelRunner::output_shape(int index) const {
  return model_.tensors[model_.outputs[index]].shape;
}

absl::Span<float> ModelRunner::Input(int index) {
  const int tensor = model_.inputs[index];
  return absl::MakeSpan(Storage(tensor), model_.tensors[tensor].num_elements());
}

// This method is const, so it repeats Storage's lookup instead of calling it, and it has no debug
// check on the buffer index.
absl::Span<const float> ModelRunner::Output(int index) const {
  const int tensor = model_.outputs[index];
  const ExecutionPlan::Placement& placement = plan_.placements[tensor];
  return absl::MakeConstSpan(buffers_[placement.buffer].data() + placement.offset,
                             model_.tensors[tensor].num_elements());
}

// Custom kernels return nothing, so only an XNNPACK failure stops a run early; later stages then
// keep their outputs from the previous run.
absl::Status ModelRunner::Invoke() {
  for (Step& step : steps_) {
    if (step.xnnpack != nullptr) {
      MP_RETURN_IF_ERROR(step.xnnpack->Invoke());
    }
    for (const CustomStep& custom : step.custom) {
      custom.kernel->Invoke(custom.inputs, custom.outputs);
    }
  }
  return absl::OkStatus();
}

}  // namespace mediapipe::tflite
