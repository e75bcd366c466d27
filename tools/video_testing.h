// File: tools/video_testing.h
//
// Test helpers for the tools: videos as phones and other programs write them, made by copying a
// clip's packets into a new file with what the tools' own writer never writes (a rotation, the
// index at the front, another container).
#ifndef TOOLS_VIDEO_TESTING_H_
#define TOOLS_VIDEO_TESTING_H_

#include <string>

namespace nuvela::tools::video_testing {

// How the copy differs from its source.
struct CopyOptions {
  // A display matrix turning the frames anticlockwise by this many degrees (FFmpeg's
  // -display_rotation); not written when `with_matrix` is false.
  bool with_matrix = false;
  double anticlockwise_degrees = 0;
  // The video stream's "rotate" tag (clockwise degrees, as -metadata:s:v rotate=180 sets it);
  // empty: none.
  std::string rotate_tag;
  // mp4 and mov: the index before the media data, so that a cut file still opens.
  bool faststart = false;
};

// Copies every packet of `in` into `out` (container by its ending) as `options` say. False when
// FFmpeg cannot.
bool CopyVideo(const std::string& in, const std::string& out, const CopyOptions& options = {});

// Writes `frames` frames of `width` x `height` (any sizes, odd ones too) at 10 frames per second
// as uncompressed BGRA video in FFmpeg's own container (`path` ending in .nut): a smooth picture
// that shifts by one pixel a frame; with `pcm_audio`, a 440 Hz tone as 16-bit PCM (16 kHz, mono)
// alongside. False when FFmpeg cannot.
bool WriteRawVideo(const std::string& path, int width, int height, int frames,
                   bool pcm_audio = false);

// The angle (anticlockwise, in degrees) of the display matrix of the video stream of `path`, as
// FFmpeg's demuxer reports it; NaN when there is none.
double DisplayMatrixAngle(const std::string& path);

// True when the video stream of `path` carries a display matrix or a "rotate" tag.
bool HasRotation(const std::string& path);

}  // namespace nuvela::tools::video_testing

#endif  // TOOLS_VIDEO_TESTING_H_
