#include "mediapipe/util/tflite/xnnpack_stage.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/util/tflite/xnnpack_ops.h"
#include "mediapipe/util/tflite/xnnpack_values.h"

namespace mediapipe::tflite {

absl::StatusOr<std::unique_ptr<XnnpackStage>> XnnpackStage::Create(const Model& model,
                                                                   const ExecutionPlan& plan,
                                                                   absl::Span<const int> operators,
                                                                   const Storage& storage,
                                                                   pthreadpool_t threadpool) {
  MP_RETURN_IF_ERROR(InitializeXnnpack());
  xnn_subgraph_t raw_subgraph = nullptr;
  // One external id per tensor, so that a tensor's id is its index.
  MP_RETURN_IF_ERROR(XnnStatusToStatus(
      xnn_create_subgraph(model.tensors.size(), /*flags=*/0, &raw_subgraph), "create a subgraph"));
  UniqueXnnSubgraph subgraph(raw_subgraph);

  XnnpackValues values(model, plan, subgraph.get());
  for (int index : operators) {
    const Operator& op = model.operators[index];
    MP_RETURN_IF_ERROR(DefineXnnpackOperator(model, op, values, subgraph.get())).SetPrepend()
        << "Operator " << index << " (builtin " << static_cast<int>(op.code) << "): ";
  }

  xnn_runtime_t raw_runtime = nullptr;
  MP_RETURN_IF_ERROR(XnnStatusToStatus(
      xnn_create_runtime_v2(subgraph.get(), threadpool, /*flags=*/0, &raw_runtime),
      "create a runtime"));
  UniqueXnnRuntime runtime(raw_runtime);

  std::vector<xnn_external_value> externals;
  for (int tensor : values.external_tensors()) {
    externals.push_back({static_cast<uint32_t>(tensor), storage(tensor)});
  }
  MP_RETURN_IF_ERROR(XnnStatusToStatus(
      xnn_setup_runtime(runtime.get(), externals.size(), externals.data()), "set up a runtime"));
  return absl::WrapUnique(new XnnpackStage(values.TakeConstants(), std::move(runtime)));
}

absl::Status XnnpackStage::Invoke() {
  return XnnStatusToStatus(xnn_invoke_runtime(runtime_.get()), "run the model");
}

}  // namespace mediapipe::tflite
