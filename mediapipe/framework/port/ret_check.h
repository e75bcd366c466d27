#ifndef MEDIAPIPE_FRAMEWORK_PORT_RET_CHECK_H_
#define MEDIAPIPE_FRAMEWORK_PORT_RET_CHECK_H_

#include "absl/status/status.h"
#include "mediapipe/framework/port/status_builder.h"

namespace mediapipe {

// Starts the internal error of a failed check:
// "RET_CHECK failure (file:line) <condition> " followed by any streamed text.
StatusBuilder RetCheckFailSlowPath(source_location location, const char* condition);
// As above, for a check on a status: names the status too.
StatusBuilder RetCheckFailSlowPath(source_location location, const char* condition,
                                   const absl::Status& status);

inline StatusBuilder RetCheckImpl(const absl::Status& status, const char* condition,
                                  source_location location) {
  if (status.ok()) return StatusBuilder(absl::OkStatus(), location);
  return RetCheckFailSlowPath(location, condition, status);
}

}  // namespace mediapipe

// Returns an internal error naming `cond` from the enclosing function when
// `cond` is false. Further text may be streamed: RET_CHECK(x > 0) << "why".
#define RET_CHECK(cond) \
  while (ABSL_PREDICT_FALSE(!(cond))) return ::mediapipe::RetCheckFailSlowPath(MEDIAPIPE_LOC, #cond)

#define RET_CHECK_OK(status) \
  MP_RETURN_IF_ERROR(        \
      ::mediapipe::RetCheckImpl((status), "RET_CHECK_OK(" #status ")", MEDIAPIPE_LOC))

#define RET_CHECK_FAIL() return ::mediapipe::RetCheckFailSlowPath(MEDIAPIPE_LOC, "RET_CHECK_FAIL")

#define MEDIAPIPE_INTERNAL_RET_CHECK_OP(name, op, lhs, rhs) RET_CHECK((lhs)op(rhs))

#define RET_CHECK_EQ(lhs, rhs) MEDIAPIPE_INTERNAL_RET_CHECK_OP(EQ, ==, lhs, rhs)
#define RET_CHECK_NE(lhs, rhs) MEDIAPIPE_INTERNAL_RET_CHECK_OP(NE, !=, lhs, rhs)
#define RET_CHECK_LE(lhs, rhs) MEDIAPIPE_INTERNAL_RET_CHECK_OP(LE, <=, lhs, rhs)
#define RET_CHECK_LT(lhs, rhs) MEDIAPIPE_INTERNAL_RET_CHECK_OP(LT, <, lhs, rhs)
#define RET_CHECK_GE(lhs, rhs) MEDIAPIPE_INTERNAL_RET_CHECK_OP(GE, >=, lhs, rhs)
#define RET_CHECK_GT(lhs, rhs) MEDIAPIPE_INTERNAL_RET_CHECK_OP(GT, >, lhs, rhs)

#include "mediapipe/framework/port/status_macros.h"

#endif  // MEDIAPIPE_FRAMEWORK_PORT_RET_CHECK_H_
