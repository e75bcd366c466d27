#ifndef MEDIAPIPE_FRAMEWORK_PORT_STATUS_H_
#define MEDIAPIPE_FRAMEWORK_PORT_STATUS_H_

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "mediapipe/framework/port/status_builder.h"

#endif  // MEDIAPIPE_FRAMEWORK_PORT_STATUS_H_
