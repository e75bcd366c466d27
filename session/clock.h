// File: session/clock.h
#ifndef SESSION_CLOCK_H_
#define SESSION_CLOCK_H_

#include <cstdint>

namespace nuvela {

// Wall-clock milliseconds since the Unix epoch: the seconds as a double, times 1000, truncated
// toward zero. Every time value that the session reports is read from here.
int64_t GetCurrentTimeMs();

}  // namespace nuvela

#endif  // SESSION_CLOCK_H_
