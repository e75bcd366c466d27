// The `nuvela` command. Each subcommand is one line of kCommands below:
//
//   nuvela beautify IN -o OUT [flags]      a photo or a video (tools/beautify_command.h)
//   nuvela bench [--json]                  time per frame at three sizes (tools/bench_command.h)
//   nuvela run [--input PHOTO] [--frames N] [--output DIR]
//
// Every command takes --verbose, which shows the library's own log lines on stderr.
//
// `run` drives the session over a sequence of camera frames. Without --input it uses the sample
// portrait in the library's resource directory. The frames are a camera's view of the photo
// drifting slowly across it, as a hand-held phone would see it. Each frame goes through the session
// one at a time (the session keeps one frame in flight); the first, middle and last results are
// written to DIR as PNG files, and the QoS events and the time per frame are printed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "mediapipe/util/resource_util.h"
#include "session/log_sink.h"
#include "session/nuvela.h"
#include "session/nuvela_config.h"
#include "session/nuvela_delegate.h"
#include "tools/beautify_command.h"
#include "tools/bench_command.h"
#include "tools/image_io.h"
#include "tools/landmarks_command.h"
#include "tools/render_command.h"

namespace nuvela::tools {
namespace {

absl::StatusOr<mediapipe::PixelBuffer> ReadPhoto(const std::string& path) {
  absl::StatusOr<mediapipe::PixelBuffer> photo = ReadImage(path);
  if (photo.ok() && (photo->width() < 64 || photo->height() < 64)) {
    return absl::InvalidArgumentError(path + ": photo too small");
  }
  return photo;
}

// Frame `index` of the simulated camera: a window of 7/8 of the photo, drifting on a small
// circle, in BGRA.
absl::StatusOr<mediapipe::PixelBuffer> CameraFrame(const mediapipe::PixelBuffer& photo, int index) {
  const int width = photo.width() * 7 / 8 & ~1, height = photo.height() * 7 / 8 & ~1;
  const double angle = index * 0.15;
  const int x0 = static_cast<int>((photo.width() - width) / 2 * (1 + std::cos(angle)));
  const int y0 = static_cast<int>((photo.height() - height) / 2 * (1 + std::sin(angle)));
  absl::StatusOr<mediapipe::PixelBuffer> frame =
      mediapipe::PixelBuffer::Create(width, height, mediapipe::kPixelFormat32BGRA);
  if (!frame.ok()) return frame.status();
  for (int y = 0; y < height; ++y) {
    const uint8_t* src =
        photo.data() + static_cast<size_t>(y0 + y) * photo.bytes_per_row() + x0 * 4;
    std::copy(src, src + width * 4,
              frame->data() + static_cast<size_t>(y) * frame->bytes_per_row());
  }
  return frame;
}

// Collects the session's results and QoS events.
class Host : public NuvelaDelegate {
 public:
  void onEffectResult(Nuvela*, const mediapipe::PixelBuffer& frame) override {
    absl::MutexLock lock(&mutex_);
    results_.push_back(frame);
  }
  void onQOS(int32_t cmd, int32_t sub_cmd, int32_t error_code,
             const std::optional<std::string>& msg, int64_t start_time,
             int64_t exec_time) override {
    std::printf("  QoS %6d %6d %6d  %-50s  %lld ms\n", cmd, sub_cmd, error_code,
                msg ? msg->substr(0, 50).c_str() : "(not UTF-8)",
                static_cast<long long>(exec_time));
  }
  // Waits up to `timeout` for `count` results in all.
  bool WaitForResults(size_t count, absl::Duration timeout) {
    absl::MutexLock lock(&mutex_);
    auto enough = [this, count]()
                      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return results_.size() >= count; };
    return mutex_.AwaitWithTimeout(absl::Condition(&enough), timeout);
  }
  std::vector<mediapipe::PixelBuffer> results() {
    absl::MutexLock lock(&mutex_);
    return results_;
  }

 private:
  absl::Mutex mutex_;
  std::vector<mediapipe::PixelBuffer> results_ ABSL_GUARDED_BY(mutex_);
};

std::shared_ptr<NuvelaConfig> DefaultSettings() {
  auto config = std::make_shared<NuvelaConfig>();
  config->setSkinSmoothEnable(true);
  config->setSkinSmoothLevel(60);
  config->setSkinSmoothBright(30);
  config->setLipEnable(true);
  config->setVlineEnable(true);
  config->setVlineLevel(40);
  config->setColorFilterEnable(true);
  config->setColorExposure(10);
  config->encode();
  return config;
}

int Usage(std::FILE* out = stderr, int exit_code = 2);

int Run(const std::string& input, int frames, const std::string& output_dir) {
  absl::StatusOr<mediapipe::PixelBuffer> photo = ReadPhoto(input);
  if (!photo.ok()) {
    std::cerr << "nuvela: " << photo.status().message() << "\n";
    return 1;
  }
  auto host = std::make_shared<Host>();
  Nuvela::updateLogger(host);
  std::shared_ptr<Nuvela> session = Nuvela::create();
  if (!session) {
    std::cerr << "nuvela: the session could not be created\n";
    return 1;
  }
  session->setDelegate(host);
  session->startGraph();
  session->updateConfig(DefaultSettings());
  const absl::Time start = absl::Now();
  int delivered = 0;
  for (int i = 0; i < frames; ++i) {
    absl::StatusOr<mediapipe::PixelBuffer> frame = CameraFrame(*photo, i);
    if (!frame.ok()) return 1;
    session->processVideoFrameAtSeconds(*frame, i / 30.0);
    if (!host->WaitForResults(i + 1, absl::Seconds(20))) break;
    ++delivered;
  }
  const double ms = absl::ToDoubleMilliseconds(absl::Now() - start) / std::max(1, delivered);
  std::vector<mediapipe::PixelBuffer> results = host->results();
  session.reset();
  std::printf("nuvela: %d of %d frames processed, %.1f ms per frame\n", delivered, frames, ms);
  if (results.empty()) return 1;
  for (size_t index : {size_t{0}, results.size() / 2, results.size() - 1}) {
    const std::string path = absl::StrCat(output_dir, "/frame_", index, ".png");
    if (absl::Status s = WriteImage(results[index], path); !s.ok()) {
      std::cerr << "nuvela: " << s.message() << "\n";
      return 1;
    }
    std::printf("nuvela: wrote %s\n", path.c_str());
  }
  return delivered == frames ? 0 : 1;
}

int RunCommand(const std::vector<std::string>& args) {
  std::string input, output = ".";
  int frames = 30;
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return Usage(stdout, 0);
  if (args.size() % 2 != 0) return Usage();
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string& flag = args[i];
    const std::string& value = args[i + 1];
    if (flag == "--input") {
      input = value;
    } else if (flag == "--output") {
      output = value;
    } else if (flag == "--frames") {
      frames = std::max(1, std::atoi(value.c_str()));
    } else {
      return Usage();
    }
  }
  if (input.empty()) {
    absl::StatusOr<std::string> sample = mediapipe::PathToResourceAsFile("astronaut.png");
    if (!sample.ok()) {
      std::cerr << "nuvela: no sample photo; run scripts/setup or pass --input\n";
      return 1;
    }
    input = *sample;
  }
  return Run(input, frames, output);
}

// The commands: one line each.
struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
};
constexpr Command kCommands[] = {
    {"run", RunCommand},       {"beautify", BeautifyCommand},   {"bench", BenchCommand},
    {"render", RenderCommand}, {"landmarks", LandmarksCommand},
};

// The command list: on stdout with exit code 0 when asked for (--help), else on stderr with 2.
int Usage(std::FILE* out, int exit_code) {
  std::fputs(
      "usage: nuvela COMMAND [ARGS] [--verbose]   (nuvela COMMAND --help for its flags;\n"
      "       --verbose shows the library's log lines)\n"
      "  run [--input PHOTO] [--frames N] [--output DIR]   the session over camera "
      "frames made from a photo\n"
      "  beautify IN -o OUT [flags]                       beautify a photo or a video\n"
      "  bench [--json]                                   time the session per frame\n"
      "  render IMAGE -o OUT.png [flags]                  the effect node alone, face "
      "given\n"
      "  landmarks IMAGE... [--json] [--overlay OUT.png]  the tracked face of photos\n",
      out);
  return exit_code;
}

}  // namespace
}  // namespace nuvela::tools

int main(int argc, char** argv) {
  if (argc < 2) return nuvela::tools::Usage();
  if (argv[1] == std::string("--help") || argv[1] == std::string("-h") ||
      argv[1] == std::string("help")) {
    return nuvela::tools::Usage(stdout, 0);
  }
  // The library's log lines are for its developers: --verbose (anywhere) shows them on stderr.
  std::vector<std::string> args;
  bool verbose = false;
  for (int i = 2; i < argc; ++i) {
    if (argv[i] == std::string("--verbose")) {
      verbose = true;
    } else {
      args.emplace_back(argv[i]);
    }
  }
  if (!verbose) nuvela::SetLogSink([](absl::string_view) {});
  for (const nuvela::tools::Command& command : nuvela::tools::kCommands) {
    if (argv[1] == std::string(command.name)) return command.run(args);
  }
  return nuvela::tools::Usage();
}
