#ifndef MEDIAPIPE_FRAMEWORK_PORT_STATUS_MACROS_H_
#define MEDIAPIPE_FRAMEWORK_PORT_STATUS_MACROS_H_

#include "absl/base/optimization.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "mediapipe/framework/port/status_builder.h"

// Returns from the enclosing function when `expr` (an absl::Status or a
// StatusBuilder) is not OK. More text may be streamed, which is joined to the
// callee's message in the status builder's manner:
//   MP_RETURN_IF_ERROR(ReadFile(path)) << "Failed to read the texture!";
#define MP_RETURN_IF_ERROR(expr)                                                        \
  switch (0)                                                                            \
  case 0:                                                                               \
  default:                                                                              \
    if (const ::absl::Status mp_status_ = (expr); ABSL_PREDICT_TRUE(mp_status_.ok())) { \
    } else /* NOLINT */                                                                 \
      return ::mediapipe::StatusBuilder(mp_status_, MEDIAPIPE_LOC)

// ASSIGN_OR_RETURN(lhs, rexpr) and ASSIGN_OR_RETURN(lhs, rexpr, error_expr):
// evaluates `rexpr` (an absl::StatusOr<T>); on success assigns its value to
// `lhs` (which may be a declaration), otherwise returns from the enclosing
// function. With `error_expr`, the return value is that expression, in which
// `_` names a StatusBuilder over the error: `_ << "Failed to parse!"`.
#define ASSIGN_OR_RETURN(...)                                                                \
  MP_STATUS_MACROS_IMPL_GET_VARIADIC((__VA_ARGS__, MP_STATUS_MACROS_IMPL_ASSIGN_OR_RETURN_3, \
                                      MP_STATUS_MACROS_IMPL_ASSIGN_OR_RETURN_2))             \
  (__VA_ARGS__)
#define MP_ASSIGN_OR_RETURN(...) ASSIGN_OR_RETURN(__VA_ARGS__)

#define MP_STATUS_MACROS_IMPL_GET_VARIADIC_HELPER(_1, _2, _3, NAME, ...) NAME
#define MP_STATUS_MACROS_IMPL_GET_VARIADIC(args) MP_STATUS_MACROS_IMPL_GET_VARIADIC_HELPER args

#define MP_STATUS_MACROS_IMPL_ASSIGN_OR_RETURN_2(lhs, rexpr) \
  MP_STATUS_MACROS_IMPL_ASSIGN_OR_RETURN_3(lhs, rexpr, _)
#define MP_STATUS_MACROS_IMPL_ASSIGN_OR_RETURN_3(lhs, rexpr, error_expression)                  \
  MP_STATUS_MACROS_IMPL_ASSIGN_OR_RETURN_(MP_STATUS_MACROS_IMPL_CONCAT(mp_statusor_, __LINE__), \
                                          lhs, rexpr, error_expression)
#define MP_STATUS_MACROS_IMPL_ASSIGN_OR_RETURN_(statusor, lhs, rexpr, error_expression) \
  auto statusor = (rexpr);                                                              \
  if (ABSL_PREDICT_FALSE(!statusor.ok())) {                                             \
    ::mediapipe::StatusBuilder _(std::move(statusor).status(), MEDIAPIPE_LOC);          \
    (void)_; /* error_expression may not use it */                                      \
    return (error_expression);                                                          \
  }                                                                                     \
  lhs = std::move(statusor).value()

#define MP_STATUS_MACROS_IMPL_CONCAT_INNER(x, y) x##y
#define MP_STATUS_MACROS_IMPL_CONCAT(x, y) MP_STATUS_MACROS_IMPL_CONCAT_INNER(x, y)

#endif  // MEDIAPIPE_FRAMEWORK_PORT_STATUS_MACROS_H_
