// File: session/media_time.h
//
// The presentation time of a camera frame, as the platform's video frameworks carry it: a
// rational value/timescale seconds with validity flags. The session uses only its value in
// seconds.
#ifndef SESSION_MEDIA_TIME_H_
#define SESSION_MEDIA_TIME_H_

#include <cstdint>

#include "absl/status/statusor.h"

namespace nuvela {

struct MediaTime {
  enum Flags : uint32_t {
    kValid = 1u << 0,
    kHasBeenRounded = 1u << 1,
    kPositiveInfinity = 1u << 2,
    kNegativeInfinity = 1u << 3,
    kIndefinite = 1u << 4,
  };

  int64_t value = 0;
  int32_t timescale = 0;  // units per second
  uint32_t flags = 0;     // Flags; a default MediaTime is invalid
  int64_t epoch = 0;      // distinguishes loops of the same timeline; ignored by seconds()

  // A valid time of value/timescale seconds.
  static MediaTime Make(int64_t value, int32_t timescale) {
    return MediaTime{value, timescale, kValid, 0};
  }

  // value / timescale as a double; +/-infinity for the infinite flags, NaN when the time is
  // invalid, indefinite or has no positive timescale.
  double seconds() const;
};

// The graph timestamp of a time in seconds: microseconds, the seconds times 1,000,000 truncated
// toward zero (1.9 µs gives 1, -1.9 µs gives -1). InvalidArgument when `seconds` is not finite
// or the microseconds fall outside the ordinary timestamps, whose range is that of int64 less the
// three special values at each end.
absl::StatusOr<int64_t> SecondsToMicroseconds(double seconds);

}  // namespace nuvela

#endif  // SESSION_MEDIA_TIME_H_
