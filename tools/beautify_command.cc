#include "tools/beautify_command.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "mediapipe/util/resource_util_dir.h"
#include "tools/beautify_options.h"
#include "tools/beautify_output.h"
#include "tools/beautify_progress.h"
#include "session/beautify_session.h"
#include "tools/image_io.h"
#include "tools/video_io.h"

namespace nuvela::tools {
namespace {

// The signal that asked the job to stop (0: none yet).
volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int signal_number) { interrupted = signal_number; }

// Ctrl-C, a closed terminal and `kill` stop the job at the next frame, removing the temporary
// output. A second signal of a kind ends the process at once, as it would have without us.
void CatchInterruptions() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND | SA_RESTART;  // reads and writes carry on undisturbed
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal_number, &action, nullptr);
  }
}

absl::Status Interrupted() { return absl::CancelledError("interrupted; no output written"); }

// What the summary line reports.
struct Summary {
  int64_t frames = 0;
  int64_t frames_with_faces = 0;
  double session_ms = 0;              // time spent in the session, all frames together
  std::vector<std::string> notes;     // e.g. what became of the audio
  std::vector<std::string> warnings;  // what may not be what the user expects, one line each
};

bool IsPhotoName(const std::string& path) {
  return IsJpegName(path) || absl::EndsWith(absl::AsciiStrToLower(path), ".png");
}

// Image formats the command does not read, told by their first bytes.
const char* OtherImageFormat(const unsigned char* head) {
  if (head[0] == 'B' && head[1] == 'M') return "a BMP image";
  if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) {
    return "a WebP image";
  }
  if (std::memcmp(head, "GIF8", 4) == 0) return "a GIF image";
  if (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0) {
    return "a TIFF image";
  }
  if (std::memcmp(head + 4, "ftypheic", 8) == 0 || std::memcmp(head + 4, "ftypheix", 8) == 0 ||
      std::memcmp(head + 4, "ftypmif1", 8) == 0 || std::memcmp(head + 4, "ftypavif", 8) == 0) {
    return "a HEIF or AVIF image";
  }
  return nullptr;
}

// Whether the input is a photo (else a video), told by its first bytes, or by its name when
// those are no image at all (so that a text file renamed .png is refused as a photo, not as a
// video). Images of other formats are refused here, naming the input.
absl::StatusOr<bool> IsPhoto(const std::string& path) {
  if (path == "-") {
    return absl::InvalidArgumentError("-: standard input is not read; give the input's file name");
  }
  unsigned char head[12] = {};
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(head), sizeof(head));
  const bool png = head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G';
  const bool jpeg = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
  if (png || jpeg) return true;
  if (const char* other = OtherImageFormat(head)) {
    return absl::InvalidArgumentError(
        absl::StrCat(path, ": ", other, "; photos are read as PNG or JPEG"));
  }
  return IsPhotoName(path);
}

// The input and output names, once the input is known to be a photo or a video.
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
  return absl::OkStatus();
}

// No output may replace the input, nor the before/after picture the result.
absl::Status CheckOutputsAreNew(const BeautifyOptions& options) {
  if (NameTheSameFile(options.input, options.output)) {
    return absl::InvalidArgumentError(options.output + ": is the input file");
  }
  if (options.compare.empty()) return absl::OkStatus();
  if (NameTheSameFile(options.input, options.compare)) {
    return absl::InvalidArgumentError("--compare " + options.compare + ": is the input file");
  }
  if (NameTheSameFile(options.output, options.compare)) {
    return absl::InvalidArgumentError("--compare " + options.compare + ": is the output file");
  }
  return absl::OkStatus();
}

// `status` with its message led by the input's name, unless it names a file already.
absl::Status AboutInput(const std::string& input, const absl::Status& status) {
  if (status.ok() || absl::StartsWith(status.message(), input + ":")) return status;
  return absl::Status(status.code(), absl::StrCat(input, ": ", status.message()));
}

// The session reads its graph description from the library's resource directory; without it
// the library can only say that the graph did not start.
absl::Status CheckLibraryResources() {
  const std::string dir = mediapipe::GetLibraryResourceDirectory();
  const std::string graph = dir + "/face_effect_gpu.binarypb";
  if (access(graph.c_str(), R_OK) == 0) return absl::OkStatus();
  return absl::FailedPreconditionError(absl::StrCat(
      graph,
      ": the library's graph description is missing (run scripts/setup and build, or set "
      "NUVELA_RESOURCE_DIR to the folder holding it)"));
}

// Writes `image` to `path` through a temporary file.
absl::Status WriteWhole(const mediapipe::PixelBuffer& image, const std::string& path,
                        bool with_alpha) {
  absl::StatusOr<PendingOutput> out = PendingOutput::Create(path);
  if (!out.ok()) return out.status();
  if (absl::Status written = WriteImage(image, out->temp_path(), with_alpha); !written.ok()) {
    return absl::Status(written.code(), out->NameDestination(written.message()));
  }
  return out->Commit();
}

// `before` and `after` side by side.
absl::Status WriteComparison(const mediapipe::PixelBuffer& before,
                             const mediapipe::PixelBuffer& after, const std::string& path,
                             bool with_alpha) {
  absl::StatusOr<mediapipe::PixelBuffer> both = mediapipe::PixelBuffer::Create(
      before.width() * 2, before.height(), mediapipe::kPixelFormat32BGRA);
  if (!both.ok()) return both.status();
  const size_t row = static_cast<size_t>(before.width()) * 4;
  for (int y = 0; y < before.height(); ++y) {
    uint8_t* dst = both->data() + static_cast<size_t>(y) * both->bytes_per_row();
    std::copy_n(before.data() + static_cast<size_t>(y) * before.bytes_per_row(), row, dst);
    std::copy_n(after.data() + static_cast<size_t>(y) * after.bytes_per_row(), row, dst + row);
  }
  return WriteWhole(*both, path, with_alpha);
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
  if (absl::Status names = CheckOutputName(options, /*photo=*/true); !names.ok()) return names;
  if (absl::Status resources = CheckLibraryResources(); !resources.ok()) return resources;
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
  if (!result.ok()) return AboutInput(options.input, result.status());
  if (interrupted) return Interrupted();
  (*session)->Stop();
  summary.frames_with_faces = (*session)->frames_with_faces();
  // A photo without transparency gives one without: the lip pass's alpha is no part of it.
  const bool with_alpha = !IsOpaque(*photo);
  if (absl::Status written = WriteImage(*result, out->temp_path(), with_alpha); !written.ok()) {
    return absl::Status(written.code(), out->NameDestination(written.message()));
  }
  if (absl::Status done = out->Commit(); !done.ok()) return done;
  if (!options.compare.empty()) {
    if (absl::Status compared = WriteComparison(*photo, *result, options.compare, with_alpha);
        !compared.ok()) {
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
  if (absl::Status names = CheckOutputName(options, /*photo=*/false); !names.ok()) return names;
  if (absl::Status resources = CheckLibraryResources(); !resources.ok()) return resources;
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
  ProgressBar progress = ProgressBar::For(stderr, frame_count);
  const absl::Time start = absl::Now();
  const int64_t compare_index = frame_count / 2;
  std::optional<std::pair<mediapipe::PixelBuffer, mediapipe::PixelBuffer>> comparison;
  double last_seconds = -1;
  VideoFrame frame;
  while (true) {
    if (interrupted) return Interrupted();
    absl::StatusOr<bool> got = (*reader)->Read(&frame, writer->get());
    if (!got.ok()) return got.status();
    if (!*got || (options.seconds > 0 && frame.seconds >= options.seconds)) break;
    // The session needs increasing times; a source may repeat a stamp.
    const double seconds = std::max(frame.seconds, last_seconds + 0.001);
    last_seconds = seconds;
    const mediapipe::PixelBuffer before = frame.pixels;
    absl::StatusOr<mediapipe::PixelBuffer> after = Beautify(**session, before, seconds, summary);
    if (!after.ok()) return AboutInput(options.input, after.status());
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
    const char* encoder = (*writer)->audio_encoder();
    summary.notes.push_back(
        !(*writer)->carries_audio() ? "audio dropped: FFmpeg here has no encoder for this container"
        : encoder != nullptr        ? absl::StrCat("audio re-encoded as ", encoder,
                                                   " (the container cannot hold the source's codec)")
                                    : "audio kept");
  }
  if ((*writer)->width() != format.width || (*writer)->height() != format.height) {
    summary.notes.push_back(absl::StrFormat("cut to %dx%d (the video codec needs even sides)",
                                            (*writer)->width(), (*writer)->height()));
  }
  if (frame_count > 0 && summary.frames < frame_count * 0.98 - 1) {
    summary.warnings.push_back(absl::StrFormat(
        "%s: the video ends after %lld of its %lld frames (the file may be cut short or damaged)",
        options.input, summary.frames, frame_count));
  }
  if (const int restarts = (*reader)->time_restarts(); restarts > 0) {
    summary.warnings.push_back(absl::StrFormat(
        "%s: its times start again %d time%s (clips joined end to end?); the frames are kept "
        "in file order, each part following the one before",
        options.input, restarts, restarts == 1 ? "" : "s"));
  }
  if (absl::Status done = out->Commit(); !done.ok()) return done;
  if (!options.compare.empty()) {
    if (absl::Status compared =
            WriteComparison(comparison->first, comparison->second, options.compare,
                            /*with_alpha=*/false);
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
  for (const std::string& note : summary.notes) absl::StrAppend(&line, ", ", note);
  if (!options.compare.empty()) absl::StrAppend(&line, ", before/after in ", options.compare);
  return line;
}

}  // namespace

int BeautifyCommand(const std::vector<std::string>& args) {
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
  absl::StatusOr<bool> photo = IsPhoto(options->input);
  absl::Status checked = photo.ok() ? CheckOutputsAreNew(*options) : photo.status();
  if (!checked.ok()) {
    std::fprintf(stderr, "nuvela: %s\n", std::string(checked.message()).c_str());
    return 1;
  }
  CatchInterruptions();
  absl::StatusOr<Summary> summary = *photo ? BeautifyPhoto(*options) : BeautifyVideo(*options);
  if (!summary.ok()) {
    std::fprintf(stderr, "nuvela: %s\n", std::string(summary.status().message()).c_str());
    // As a shell reports a process ended by a signal: 128 + its number (130 for Ctrl-C).
    return absl::IsCancelled(summary.status()) && interrupted ? 128 + interrupted : 1;
  }
  for (const std::string& warning : summary->warnings) {
    std::fprintf(stderr, "nuvela: warning: %s\n", warning.c_str());
  }
  std::printf("%s\n", SummaryLine(*options, *summary).c_str());
  return 0;
}

}  // namespace nuvela::tools
