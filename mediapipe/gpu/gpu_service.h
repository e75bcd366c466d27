// File: gpu_service.h
//
// kGpuService: the graph service through which GPU calculators share one GpuResources (one GL
// context) per graph. GlCalculatorHelper::UpdateContract requests it; the graph creates it with
// GpuResources::Create() unless the host set one with
// CalculatorGraph::SetServiceObject(kGpuService, resources) before StartRun.

#ifndef MEDIAPIPE_GPU_GPU_SERVICE_H_
#define MEDIAPIPE_GPU_GPU_SERVICE_H_

#include "absl/base/attributes.h"
#include "mediapipe/framework/graph_service.h"
#include "mediapipe/gpu/gpu_resources.h"

namespace mediapipe {

ABSL_CONST_INIT extern const GraphService<GpuResources> kGpuService;

}  // namespace mediapipe

#endif  // MEDIAPIPE_GPU_GPU_SERVICE_H_
