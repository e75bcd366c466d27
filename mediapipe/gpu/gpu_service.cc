/*
 * Defines the kGpuService key; kAllowDefaultInitialization lets the graph create the GpuResources
 * itself.
 */
#include "mediapipe/gpu/gpu_service.h"

namespace mediapipe {

ABSL_CONST_INIT const GraphService<GpuResources> kGpuService(
    "kGpuService", GraphServiceBase::kAllowDefaultInitialization);

}  // namespace mediapipe
