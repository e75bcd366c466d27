// File: mediapipe/util/tflite/xnnpack_handles.h
//
// Owners for XNNPACK's and pthreadpool's C handles, and XNNPACK's process-wide initialisation.

#ifndef MEDIAPIPE_UTIL_TFLITE_XNNPACK_HANDLES_H_
#define MEDIAPIPE_UTIL_TFLITE_XNNPACK_HANDLES_H_

#include <memory>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "pthreadpool.h"
#include "xnnpack.h"

namespace mediapipe::tflite {

struct XnnSubgraphDeleter {
  void operator()(xnn_subgraph_t subgraph) const { xnn_delete_subgraph(subgraph); }
};
struct XnnRuntimeDeleter {
  void operator()(xnn_runtime_t runtime) const { xnn_delete_runtime(runtime); }
};
struct ThreadpoolDeleter {
  void operator()(pthreadpool_t pool) const { pthreadpool_destroy(pool); }
};
using UniqueXnnSubgraph = std::unique_ptr<xnn_subgraph, XnnSubgraphDeleter>;
using UniqueXnnRuntime = std::unique_ptr<xnn_runtime, XnnRuntimeDeleter>;
using UniqueThreadpool = std::unique_ptr<pthreadpool, ThreadpoolDeleter>;

// Initialises XNNPACK once per process (thread-safe); later calls return the first result.
// XNNPACK is never deinitialised: runtimes may live until the process ends.
absl::Status InitializeXnnpack();

// OK for xnn_status_success; otherwise an error "XNNPACK failed to <what>: <status>".
absl::Status XnnStatusToStatus(xnn_status status, absl::string_view what);

}  // namespace mediapipe::tflite

#endif  // MEDIAPIPE_UTIL_TFLITE_XNNPACK_HANDLES_H_
