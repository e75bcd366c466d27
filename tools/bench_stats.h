// File: tools/bench_stats.h
//
// Figures of `nuvela bench`: per-stage times of many frames summed up as median and 90th
// percentile, and their table and JSON forms.
#ifndef TOOLS_BENCH_STATS_H_
#define TOOLS_BENCH_STATS_H_

#include <optional>
#include <string>
#include <vector>

namespace nuvela::tools {

// The stages of one frame, in the order they run. kEndToEnd is the session's; the others are
// timed one by one outside it (tools/bench_stages.h).
enum class BenchStage { kUpload, kTracking, kBeauty, kVline, kReadback, kEndToEnd };
inline constexpr int kBenchStageCount = 6;
// "upload", "tracking", "beauty", "vline", "readback", "end_to_end".
const char* BenchStageName(BenchStage stage);

struct StageFigures {
  double median_ms = 0;
  double p90_ms = 0;
};

// The `fraction` quantile (0.5: median, 0.9: 90th percentile) of `samples`, by the
// nearest-rank method (a value that was measured, never an interpolation). 0 when empty.
double Quantile(std::vector<double> samples, double fraction);

// The figures of one input at one frame size.
struct BenchResult {
  std::string input;  // the file's name
  int width = 0;
  int height = 0;
  int frames = 0;
  // Indexed by BenchStage; empty where the stage was not measured.
  std::optional<StageFigures> stages[kBenchStageCount];
  // Timed frames in which the face detector ran (tracking out of its steady state).
  int detector_frames = 0;
  // Frames per second end to end, from the median.
  double fps() const;
  // Results per second that a host gets from a 60 fps camera that offers every frame without
  // waiting (frames that find the previous one in the graph are dropped): one frame's readback
  // and delivery overlap the next frame's upload and tracking. 0 when not measured.
  double camera_fps = 0;
};

// Summarises the samples (milliseconds per frame, by stage; an empty vector for a stage not
// measured).
BenchResult Summarise(int width, int height,
                      const std::vector<double> (&samples)[kBenchStageCount]);

// `text` as a JSON string: quotes and backslashes escaped, control characters dropped.
std::string JsonString(const std::string& text);

// A table with one row per result: input, size, frames, each stage's median / p90 ms, fps,
// camera fps.
std::string BenchTable(const std::vector<BenchResult>& results);
// The same as JSON, with `machine` (a one-line description) alongside.
std::string BenchJson(const std::vector<BenchResult>& results, const std::string& machine);

}  // namespace nuvela::tools

#endif  // TOOLS_BENCH_STATS_H_
