#include "session/media_time.h"

#include <cmath>
#include <limits>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace nuvela {

double MediaTime::seconds() const {
  if ((flags & kValid) == 0 || (flags & kIndefinite) != 0) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if ((flags & kPositiveInfinity) != 0) return std::numeric_limits<double>::infinity();
  if ((flags & kNegativeInfinity) != 0) return -std::numeric_limits<double>::infinity();
  if (timescale <= 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(value) / timescale;
}

absl::StatusOr<int64_t> SecondsToMicroseconds(double seconds) {
  // 2^63 as a double. Strict bounds keep the cast defined; the nearest doubles inside them lie
  // 1024 (or more) away from the int64 limits, so they are clear of the special values too.
  constexpr double kLimit = 9223372036854775808.0;
  const double micros = std::trunc(seconds * 1e6);
  if (!std::isfinite(micros) || micros <= -kLimit || micros >= kLimit) {
    return absl::InvalidArgumentError(
        absl::StrCat("Nuvela: frame time ", seconds, " s is not a valid graph timestamp"));
  }
  return static_cast<int64_t>(micros);
}

}  // namespace nuvela
