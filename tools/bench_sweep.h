// File: tools/bench_sweep.h
//
// `nuvela bench --sweep`: live use as a person at a camera sees it. A session is created and
// its first result timed (create() to the first delivered frame, which includes loading the
// models and building the GL programs); then frames with fixed settings give the steady frame
// time; then, one change per frame, a host moves every setting through its range and switches
// each effect off and on, reaching many sets of enabled effects (each a shader variant of the
// beauty pass). A frame that waits for a shader to be built shows as the worst frame of the
// sweep. Mesa's shader cache is whatever the environment says (MESA_SHADER_CACHE_DISABLE).
#ifndef TOOLS_BENCH_SWEEP_H_
#define TOOLS_BENCH_SWEEP_H_

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "tools/bench_input.h"
#include "tools/bench_stats.h"
#include "tools/effect_flags.h"

namespace nuvela::tools {

struct SweepResult {
  std::string input;
  int width = 0;
  int height = 0;
  bool shader_cache = true;  // Mesa's shader cache was on
  double first_result_ms = 0;
  StageFigures steady;  // fixed settings (the strong preset), after a warm-up
  int steady_frames = 0;
  double sweep_worst_ms = 0;
  double sweep_p99_ms = 0;
  int sweep_frames = 0;
  int sweep_variants = 0;  // distinct sets of enabled effects the sweep reached
};

// The settings of the sweep's frames: from everything off, each setting in turn is moved
// through its range in steps and left at its default (a quarter of its range where the default
// is 0), so that the effects add up; then each is switched off and on again with the others on,
// and then each is on alone.
std::vector<EffectValues> SweepSchedule();

// The number of distinct beauty shader variants (both passes) that `schedule` draws.
int SweepVariants(const std::vector<EffectValues>& schedule);

// Runs the sweep on `input` at `width` x `height`: the first result, `warmup` + `frames` steady
// frames, then the schedule.
absl::StatusOr<SweepResult> MeasureSweep(const BenchInput& input, int width, int height, int warmup,
                                         int frames);

// The results as lines of text, and as JSON with `machine` alongside.
std::string SweepTable(const std::vector<SweepResult>& results);
std::string SweepJson(const std::vector<SweepResult>& results, const std::string& machine);

}  // namespace nuvela::tools

#endif  // TOOLS_BENCH_SWEEP_H_
