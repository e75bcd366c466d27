// File: tools/video_io.h
//
// Videos in and out of the `nuvela` command through FFmpeg's libraries: frames decoded into
// 32-bit BGRA pixel buffers with their presentation times, turned upright when the file says
// they are to be shown rotated (a phone's display matrix or "rotate" tag), and BGRA frames encoded
// into a new file whose container follows its name (.mp4 and .mov: H.264; .webm: VP9), with the
// source's audio packets carried over unchanged when the container can hold their codec, and
// re-encoded otherwise (AAC for .mp4 and .mov, Opus or Vorbis for .webm).
//
//   absl::StatusOr<std::unique_ptr<VideoReader>> reader = VideoReader::Open("in.mp4");
//   absl::StatusOr<std::unique_ptr<VideoWriter>> writer =
//       VideoWriter::Open("out.webm", (*reader)->format());
//   VideoFrame frame;
//   while (true) {
//     absl::StatusOr<bool> got = (*reader)->Read(&frame, writer->get());  // audio goes across
//     if (!got.ok() || !*got) break;
//     ... (*writer)->Write(frame) ...
//   }
//   (*writer)->Finish();
//
// Every error message starts with the file's path and says the cause in one line.
#ifndef TOOLS_VIDEO_IO_H_
#define TOOLS_VIDEO_IO_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "mediapipe/gpu/pixel_buffer.h"

struct AVCodecParameters;
struct AVPacket;

namespace nuvela::tools {

// One decoded frame: BGRA pixels and when to show it.
struct VideoFrame {
  mediapipe::PixelBuffer pixels;
  int64_t pts = 0;     // in VideoFormat::time_base units
  double seconds = 0;  // the same time in seconds from the start of the stream
};

// What a writer needs to know of its source.
struct VideoFormat {
  int width = 0;  // of the upright frames
  int height = 0;
  int time_base_num = 1;  // the time base of VideoFrame::pts
  int time_base_den = 1;
  double frame_rate = 0;    // frames per second, 0 when unknown
  int64_t frame_count = 0;  // expected number of frames, 0 when unknown
  // The audio stream to carry over; null when the source has none. Owned by the reader.
  const AVCodecParameters* audio = nullptr;
  int audio_time_base_num = 1;
  int audio_time_base_den = 1;
};

// Receives the source's audio packets as the reader meets them.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // `packet` is in the source's audio time base; the sink may take its contents.
  virtual absl::Status WriteAudio(AVPacket* packet) = 0;
};

// Decodes the best video stream of a file.
class VideoReader {
 public:
  // NotFound for a missing file; InvalidArgument for one FFmpeg cannot read, one without a
  // video stream, or one whose video codec it cannot decode.
  static absl::StatusOr<std::unique_ptr<VideoReader>> Open(const std::string& path);
  virtual ~VideoReader() = default;

  virtual const VideoFormat& format() const = 0;
  // Decodes the next frame into `frame`: true, or false at the end of the stream. Audio packets
  // met on the way go to `audio` (dropped when it is null). InvalidArgument when the data is
  // corrupt beyond what the decoder can skip.
  //
  // Times never go back: where the file's do (clips joined end to end, as `cat` joins MPEG-TS
  // files), what follows is shifted to continue after what came before, one frame (or audio
  // packet) later, and time_restarts() counts it.
  virtual absl::StatusOr<bool> Read(VideoFrame* frame, AudioSink* audio) = 0;
  // How many times the video's times went back so far.
  virtual int time_restarts() const = 0;
};

// Encodes frames into a new file.
class VideoWriter : public AudioSink {
 public:
  // Creates `path` (the container is chosen by its ending: .mp4, .mov, .mkv or .webm) for
  // frames of `format`'s size, with an audio stream when `format.audio` is set, copied or
  // re-encoded (see carries_audio() and audio_encoder()). InvalidArgument for an unknown
  // ending; an error naming the path when the file cannot be created.
  static absl::StatusOr<std::unique_ptr<VideoWriter>> Open(const std::string& path,
                                                           const VideoFormat& format);
  ~VideoWriter() override = default;

  // Whether the source's audio goes into the file.
  virtual bool carries_audio() const = 0;
  // The encoder's name ("opus", "aac"...) when the audio is re-encoded because the container
  // cannot hold its codec; null when it is copied as it is.
  virtual const char* audio_encoder() const = 0;
  // The size of the written frames: the source's, less an odd last column or row (4:2:0 video
  // needs even sides), which is cut off.
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Encodes one BGRA frame of the opened size at `frame.pts`; times must increase.
  virtual absl::Status Write(const VideoFrame& frame) = 0;
  // Flushes the encoder and closes the file. Without it the file is incomplete.
  virtual absl::Status Finish() = 0;
};

// True when `path` ends in a video container the writer knows (.mp4, .mov, .mkv, .webm).
bool IsVideoName(const std::string& path);

}  // namespace nuvela::tools

#endif  // TOOLS_VIDEO_IO_H_
