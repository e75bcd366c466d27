// File: tools/bench_options.h
//
// The command line of `nuvela bench`.
#ifndef TOOLS_BENCH_OPTIONS_H_
#define TOOLS_BENCH_OPTIONS_H_

#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"

namespace nuvela::tools {

struct BenchOptions {
  int frames = 100;  // timed frames per stage loop, after the warm-up
  int warmup = 20;
  std::vector<std::pair<int, int>> sizes = {{640, 480}, {1280, 720}, {1920, 1080}};
  // Photos and videos to time; empty: the sample portrait and the talking-face clip.
  std::vector<std::string> inputs;
  bool json = false;
  bool help = false;
  // Live use instead (tools/bench_sweep.h); its sizes default to 1280x720.
  bool sweep = false;
};

// Parses the arguments after "bench". InvalidArgument with a one-line message naming the flag
// for an unknown flag, a missing value, a count outside its range or a malformed size.
absl::StatusOr<BenchOptions> ParseBenchArgs(const std::vector<std::string>& args);

}  // namespace nuvela::tools

#endif  // TOOLS_BENCH_OPTIONS_H_
