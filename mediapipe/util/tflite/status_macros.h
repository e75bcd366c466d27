// File: mediapipe/util/tflite/status_macros.h
//
// Status propagation for the model runtime, which sits below the graph framework.

#ifndef MEDIAPIPE_UTIL_TFLITE_STATUS_MACROS_H_
#define MEDIAPIPE_UTIL_TFLITE_STATUS_MACROS_H_

#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

// Returns from the enclosing function if `expr` (an absl::Status) is not OK.
#define TFL_RETURN_IF_ERROR(expr)                                                 \
  do {                                                                            \
    if (absl::Status tfl_status_ = (expr); !tfl_status_.ok()) return tfl_status_; \
  } while (false)

#define TFL_CONCAT_INNER_(a, b) a##b
#define TFL_CONCAT_(a, b) TFL_CONCAT_INNER_(a, b)

// Evaluates `expr` (an absl::StatusOr<T>); returns its status if not OK, else moves the value
// into `lhs` (a declaration or an lvalue).
#define TFL_ASSIGN_OR_RETURN(lhs, expr) \
  TFL_ASSIGN_OR_RETURN_IMPL_(TFL_CONCAT_(tfl_statusor_, __LINE__), lhs, expr)
#define TFL_ASSIGN_OR_RETURN_IMPL_(statusor, lhs, expr)    \
  auto statusor = (expr);                                  \
  if (!statusor.ok()) return std::move(statusor).status(); \
  lhs = *std::move(statusor)

#endif  // MEDIAPIPE_UTIL_TFLITE_STATUS_MACROS_H_
