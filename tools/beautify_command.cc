#include "tools/beautify_command.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>

#include "absl/status/statusor.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "session/log_sink.h"
#include "tools/beautify_options.h"
#include "tools/beautify_output.h"
#include "tools/beautify_progress.h"
#include "tools/beautify_session.h"
#include "tools/image_io.h"
#include "tools/video_io.h"

namespace nuvela::tools {
namespace {

volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

// What the summary line reports.
struct Summary {
  int64_t frames = 0;
  int64_t frames_with_faces = 0;
  double session_ms = 0;  // time spent in the session, all frames together
  std::string note;       // e.g. what became of the audio
};

bool IsPhotoName(const std::string& path) {
  return IsJpegName(path) || absl::EndsWith(absl::AsciiStrToLower(path), ".png");
}

// A photo is told by its first bytes, or by its name when those are no image at all (so that a
// text file renamed .png is refused as a photo, not as a video).
bool IsPhoto(const std::string& path) {
  unsigned char head[8] = {};
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(head), sizeof(head));
  const bool png = head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G';
  const bool jpeg = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
  return png || jpeg || IsPhotoName(path);
}

absl::Status CheckOutputName(const BeautifyOptions& options, bool photo) {
  if (photo && !IsPhotoName(options.output)) {
    return absl::InvalidArgumentError(options.output + ": a photo is written as .png or .jpg");
  }
  if (!photo && !IsVideoName(options.output)) {
    return absl::InvalidArgumentError(options.output +
                                      ": a video is written as .mp4, .mov, .mkv or .webm");
  }
  if (!options.compare.empty() && !IsPhotoName(options.compare)) {
    return absl::InvalidArgumentError(options.compare +
                                      ": the before/after picture is written as .png or .jpg");
  }
  struct stat in, out;
  if (stat(options.input.c_str(), &in) == 0 && stat(options.output.c_str(), &out) == 0 &&
      in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
    return absl::InvalidArgumentError(options.output + ": is the input file");
  }
  return absl::OkStatus();
}

// Writes `image` to `path` through a temporary file.
absl::Status WriteWhole(const mediapipe::PixelBuffer& image, const std::string& path) {
  absl::StatusOr<PendingOutput> out = PendingOutput::Create(path);
  if (!out.ok()) return out.status();
  if (absl::Status written = WriteImage(image, out->temp_path()); !written.ok()) {
    return absl::Status(written.code(), out->NameDestination(written.message()));
  }
  return out->Commit();
}

// `before` and `after` side by side.
absl::Status WriteComparison(const mediapipe::PixelBuffer& before,
                             const mediapipe::PixelBuffer& after, const std::string& path) {
  absl::StatusOr<mediapipe::PixelBuffer> both = mediapipe::PixelBuffer::Create(
      before.width() * 2, before.height(), mediapipe::kPixelFormat32BGRA);
  if (!both.ok()) return both.status();
  const size_t row = static_cast<size_t>(before.width()) * 4;
  for (int y = 0; y < before.height(); ++y) {
    uint8_t* dst = both->data() + static_cast<size_t>(y) * both->bytes_per_row();
    std::copy_n(before.data() + static_cast<size_t>(y) * before.bytes_per_row(), row, dst);
    std::copy_n(after.data() + static_cast<size_t>(y) * after.bytes_per_row(), row, dst + row);
  }
  return WriteWhole(*both, path);
}

// One frame through the session, timed.
absl::StatusOr<mediapipe::PixelBuffer> Beautify(BeautifySession& session,
                                                const mediapipe::PixelBuffer& frame, double seconds,
                                                Summary& summary) {
  const absl::Time start = absl::Now();
  absl::StatusOr<mediapipe::PixelBuffer> result = session.Process(frame, seconds);
  summary.session_ms += absl::ToDoubleMilliseconds(absl::Now() - start);
  ++summary.frames;
  return result;
}

absl::StatusOr<Summary> BeautifyPhoto(const BeautifyOptions& options) {
  absl::StatusOr<mediapipe::PixelBuffer> photo = ReadImage(options.input);
  if (!photo.ok()) return photo.status();
  absl::StatusOr<PendingOutput> out = PendingOutput::Create(options.output);
  if (!out.ok()) return out.status();
  // A photo: every face, small ones too.
  absl::StatusOr<std::unique_ptr<BeautifySession>> session =
      BeautifySession::Start(MakeEffectConfig(options.settings),
                             options.max_faces > 0 ? options.max_faces : kPhotoMaxFaces,
                             /*full_range_detection=*/true);
  if (!session.ok()) return session.status();
  Summary summary;
  absl::StatusOr<mediapipe::PixelBuffer> result = Beautify(**session, *photo, 0, summary);
  if (!result.ok()) return result.status();
  (*session)->Stop();
  summary.frames_with_faces = (*session)->frames_with_faces();
  if (absl::Status written = WriteImage(*result, out->temp_path()); !written.ok()) {
    return absl::Status(written.code(), out->NameDestination(written.message()));
  }
  if (absl::Status done = out->Commit(); !done.ok()) return done;
  if (!options.compare.empty()) {
    if (absl::Status compared = WriteComparison(*photo, *result, options.compare); !compared.ok()) {
      return compared;
    }
  }
  return summary;
}

// How many frames of the video the command will beautify (0 when the file does not say).
int64_t FramesToBeautify(const VideoFormat& format, double seconds) {
  if (seconds <= 0 || format.frame_rate <= 0) return format.frame_count;
  const auto in_seconds = static_cast<int64_t>(std::ceil(seconds * format.frame_rate));
  return format.frame_count > 0 ? std::min(format.frame_count, in_seconds) : in_seconds;
}

absl::StatusOr<Summary> BeautifyVideo(const BeautifyOptions& options) {
  absl::StatusOr<std::unique_ptr<VideoReader>> reader = VideoReader::Open(options.input);
  if (!reader.ok()) return reader.status();
  const VideoFormat& format = (*reader)->format();
  absl::StatusOr<PendingOutput> out = PendingOutput::Create(options.output);
  if (!out.ok()) return out.status();
  absl::StatusOr<std::unique_ptr<VideoWriter>> writer = VideoWriter::Open(out->temp_path(), format);
  if (!writer.ok()) {
    return absl::Status(writer.status().code(), out->NameDestination(writer.status().message()));
  }
  absl::StatusOr<std::unique_ptr<BeautifySession>> session = BeautifySession::Start(
      MakeEffectConfig(options.settings), options.max_faces > 0 ? options.max_faces : 1);
  if (!session.ok()) return session.status();

  Summary summary;
  const int64_t frame_count = FramesToBeautify(format, options.seconds);
  ProgressBar progress(stderr, frame_count, isatty(STDERR_FILENO) != 0);
  const absl::Time start = absl::Now();
  const int64_t compare_index = frame_count / 2;
  std::optional<std::pair<mediapipe::PixelBuffer, mediapipe::PixelBuffer>> comparison;
  double last_seconds = -1;
  VideoFrame frame;
  while (true) {
    if (interrupted) return absl::CancelledError("interrupted; no output written");
    absl::StatusOr<bool> got = (*reader)->Read(&frame, writer->get());
    if (!got.ok()) return got.status();
    if (!*got || (options.seconds > 0 && frame.seconds >= options.seconds)) break;
    // The session needs increasing times; a source may repeat a stamp.
    const double seconds = std::max(frame.seconds, last_seconds + 0.001);
    last_seconds = seconds;
    const mediapipe::PixelBuffer before = frame.pixels;
    absl::StatusOr<mediapipe::PixelBuffer> after = Beautify(**session, before, seconds, summary);
    if (!after.ok()) return after.status();
    if (summary.frames - 1 == compare_index || !comparison) comparison.emplace(before, *after);
    frame.pixels = *after;
    if (absl::Status written = (*writer)->Write(frame); !written.ok()) {
      return absl::Status(written.code(), out->NameDestination(written.message()));
    }
    progress.Update(summary.frames, absl::ToDoubleSeconds(absl::Now() - start));
  }
  progress.Finish();
  if (summary.frames == 0) {
    return absl::InvalidArgumentError(options.input + ": no video frame could be decoded");
  }
  if (absl::Status finished = (*writer)->Finish(); !finished.ok()) {
    return absl::Status(finished.code(), out->NameDestination(finished.message()));
  }
  (*session)->Stop();
  summary.frames_with_faces = (*session)->frames_with_faces();
  if (format.audio != nullptr) {
    summary.note = (*writer)->carries_audio() ? "audio kept"
                                              : "audio dropped: the container "
                                                "cannot hold its codec";
  }
  if (absl::Status done = out->Commit(); !done.ok()) return done;
  if (!options.compare.empty()) {
    if (absl::Status compared =
            WriteComparison(comparison->first, comparison->second, options.compare);
        !compared.ok()) {
      return compared;
    }
  }
  return summary;
}

std::string SummaryLine(const BeautifyOptions& options, const Summary& summary) {
  std::string line = absl::StrFormat("nuvela: wrote %s: %lld frame%s, ", options.output,
                                     summary.frames, summary.frames == 1 ? "" : "s");
  if (summary.frames_with_faces == 0) {
    absl::StrAppend(&line, "no face found (whitening and colour filter still applied)");
  } else {
    absl::StrAppendFormat(&line, "face found in %lld of %lld", summary.frames_with_faces,
                          summary.frames);
  }
  absl::StrAppendFormat(&line, ", %.1f ms per frame", summary.session_ms / summary.frames);
  if (!summary.note.empty()) absl::StrAppend(&line, ", ", summary.note);
  if (!options.compare.empty()) absl::StrAppend(&line, ", before/after in ", options.compare);
  return line;
}

}  // namespace

int BeautifyCommand(const std::vector<std::string>& args) {
  // The library's log lines are for its developers; the command reports errors itself.
  SetLogSink([](absl::string_view) {});
  absl::StatusOr<BeautifyOptions> options = ParseBeautifyArgs(args);
  if (!options.ok()) {
    std::fprintf(stderr, "nuvela beautify: %s (see --help)\n",
                 std::string(options.status().message()).c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(BeautifyHelp().c_str(), stdout);
    return 0;
  }
  const bool photo = IsPhoto(options->input);
  if (absl::Status names = CheckOutputName(*options, photo); !names.ok()) {
    std::fprintf(stderr, "nuvela: %s\n", std::string(names.message()).c_str());
    return 1;
  }
  signal(SIGINT, OnInterrupt);
  signal(SIGTERM, OnInterrupt);
  absl::StatusOr<Summary> summary = photo ? BeautifyPhoto(*options) : BeautifyVideo(*options);
  if (!summary.ok()) {
    std::fprintf(stderr, "nuvela: %s\n", std::string(summary.status().message()).c_str());
    return 1;
  }
  std::printf("%s\n", SummaryLine(*options, *summary).c_str());
  return 0;
}

}  // namespace nuvela::tools
