#ifndef MEDIAPIPE_FRAMEWORK_PORT_STATUS_BUILDER_H_
#define MEDIAPIPE_FRAMEWORK_PORT_STATUS_BUILDER_H_

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "mediapipe/framework/port/source_location.h"

namespace mediapipe {

// Builds an absl::Status from a callee's status plus text streamed in with `<<`.
//
//   return StatusBuilder(status, MEDIAPIPE_LOC) << "Failed to read the texture!";
//
// The code stays the callee's. By default the added text annotates the callee's
// message ("<callee message>; <added text>"); SetPrepend() and SetAppend() join it
// without a separator in front of or behind the callee's message instead.
//
// Every status that is composed with added text is shown once, when it is
// composed, to the process-wide error hook (see SetStatusBuilderErrorHook),
// unless SetNoLogging() was called. A builder over an OK status yields OK and
// ignores the added text.
class [[nodiscard]] StatusBuilder {
 public:
  StatusBuilder(const absl::Status& original_status, source_location location);
  StatusBuilder(absl::StatusCode code, source_location location);
  StatusBuilder(const StatusBuilder& other);
  StatusBuilder& operator=(const StatusBuilder& other);
  StatusBuilder(StatusBuilder&&) = default;
  StatusBuilder& operator=(StatusBuilder&&) = default;

  template <typename T>
  StatusBuilder& operator<<(const T& value) & {
    if (!impl_) return *this;
    impl_->stream << value;
    return *this;
  }
  template <typename T>
  StatusBuilder&& operator<<(const T& value) && {
    return std::move(*this << value);
  }

  StatusBuilder& SetAppend() &;
  StatusBuilder&& SetAppend() &&;
  StatusBuilder& SetPrepend() &;
  StatusBuilder&& SetPrepend() &&;
  StatusBuilder& SetNoLogging() &;
  StatusBuilder&& SetNoLogging() &&;

  bool ok() const { return !impl_; }

  operator absl::Status() const&;  // NOLINT: implicit by design, like absl::Status returns.
  operator absl::Status() &&;      // NOLINT

  template <typename T>
  operator absl::StatusOr<T>() const& {  // NOLINT
    return absl::StatusOr<T>(static_cast<absl::Status>(*this));
  }
  template <typename T>
  operator absl::StatusOr<T>() && {  // NOLINT
    return absl::StatusOr<T>(static_cast<absl::Status>(std::move(*this)));
  }

  absl::Status JoinMessageToStatus();

 private:
  enum class MessageJoinStyle { kAnnotate, kAppend, kPrepend };
  struct Impl {
    absl::Status status;
    source_location location{0, ""};
    bool no_logging = false;
    std::ostringstream stream;
    MessageJoinStyle join_style = MessageJoinStyle::kAnnotate;
  };
  // Null when the builder holds an OK status: the common path allocates nothing.
  std::unique_ptr<Impl> impl_;
};

// Installs the process-wide hook that sees the text of every status composed
// with added text by a StatusBuilder (once per composed status). Pass nullptr to
// remove it. The hook runs on the thread that composes the status and must not
// compose statuses itself.
void SetStatusBuilderErrorHook(std::function<void(absl::string_view composed_text)> hook);

inline StatusBuilder AlreadyExistsErrorBuilder(source_location location) {
  return StatusBuilder(absl::StatusCode::kAlreadyExists, location);
}
inline StatusBuilder FailedPreconditionErrorBuilder(source_location location) {
  return StatusBuilder(absl::StatusCode::kFailedPrecondition, location);
}
inline StatusBuilder InternalErrorBuilder(source_location location) {
  return StatusBuilder(absl::StatusCode::kInternal, location);
}
inline StatusBuilder InvalidArgumentErrorBuilder(source_location location) {
  return StatusBuilder(absl::StatusCode::kInvalidArgument, location);
}
inline StatusBuilder NotFoundErrorBuilder(source_location location) {
  return StatusBuilder(absl::StatusCode::kNotFound, location);
}
inline StatusBuilder UnavailableErrorBuilder(source_location location) {
  return StatusBuilder(absl::StatusCode::kUnavailable, location);
}
inline StatusBuilder UnimplementedErrorBuilder(source_location location) {
  return StatusBuilder(absl::StatusCode::kUnimplemented, location);
}
inline StatusBuilder UnknownErrorBuilder(source_location location) {
  return StatusBuilder(absl::StatusCode::kUnknown, location);
}

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_PORT_STATUS_BUILDER_H_
