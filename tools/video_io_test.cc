#include "tools/video_io.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/image_orientation.h"
#include "tools/video_testing.h"

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace nuvela::tools {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kClip = std::string(NUVELA_SOURCE_DIR) + "/tools/testdata/clip.mp4";

std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class VideoIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/video_io_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void WriteBytes(const std::string& name, const std::vector<char>& bytes) const {
    std::ofstream(Path(name), std::ios::binary).write(bytes.data(), bytes.size());
  }

  std::string dir_;
};

// Every frame of `path`, with the reader's format.
struct Decoded {
  VideoFormat format;  // its audio parameters died with the reader: see audio_codec
  int audio_codec = AV_CODEC_ID_NONE;
  std::vector<VideoFrame> frames;
};
Decoded DecodeAll(const std::string& path) {
  Decoded decoded;
  absl::StatusOr<std::unique_ptr<VideoReader>> reader = VideoReader::Open(path);
  EXPECT_TRUE(reader.ok()) << reader.status();
  if (!reader.ok()) return decoded;
  decoded.format = (*reader)->format();
  if (decoded.format.audio != nullptr) decoded.audio_codec = decoded.format.audio->codec_id;
  VideoFrame frame;
  while (true) {
    absl::StatusOr<bool> got = (*reader)->Read(&frame, nullptr);
    EXPECT_TRUE(got.ok()) << got.status();
    if (!got.ok() || !*got) break;
    decoded.frames.push_back(frame);
  }
  return decoded;
}

// A phone's rotation, as a display matrix or a "rotate" tag, gives upright frames: the stored
// frames turned as the file says.
TEST_F(VideoIoTest, RotatedVideosAreReadUpright) {
  const Decoded stored = DecodeAll(kClip);
  ASSERT_FALSE(stored.frames.empty());
  struct Case {
    std::string name;
    video_testing::CopyOptions options;
    int orientation;  // EXIF numbering: 6 turns 90° clockwise, 3 180°, 8 90° anticlockwise
  };
  // FFmpeg 5.1's mp4 and mov muxers store the display matrix transposed, as players read it:
  // a matrix made for 90° anticlockwise reads back (in FFmpeg and players) as 90° clockwise.
  // The test takes what the file holds, as FFmpeg's demuxer reports it.
  const Case cases[] = {
      {"matrix_a.mp4", {true, 90, ""}, 0},
      {"matrix_b.mp4", {true, -90, ""}, 0},
      {"matrix_180.mov", {true, 180, ""}, 0},
      {"tag_90.mkv", {false, 0, "90"}, 6},  // a "rotate" tag: clockwise degrees
      {"tag_270.mkv", {false, 0, "270"}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(video_testing::CopyVideo(kClip, Path(c.name), c.options));
    int orientation = c.orientation;
    if (c.options.with_matrix) {
      // The matrix turns the picture anticlockwise by this angle to show it.
      const double angle = video_testing::DisplayMatrixAngle(Path(c.name));
      orientation = std::fabs(angle + 90) < 1 ? 6 : std::fabs(angle - 90) < 1 ? 8 : 3;
      ASSERT_NEAR(std::fabs(angle), std::fabs(c.options.anticlockwise_degrees), 1);
    }
    const Decoded upright = DecodeAll(Path(c.name));
    const bool swapped = SwapsSides(orientation);
    EXPECT_EQ(upright.format.width, swapped ? 64 : 96);
    EXPECT_EQ(upright.format.height, swapped ? 96 : 64);
    ASSERT_EQ(upright.frames.size(), stored.frames.size());
    for (size_t i = 0; i < stored.frames.size(); ++i) {
      const mediapipe::PixelBuffer expected = *Reorient(stored.frames[i].pixels, orientation);
      const mediapipe::PixelBuffer& got = upright.frames[i].pixels;
      ASSERT_EQ(got.width(), expected.width());
      ASSERT_EQ(got.height(), expected.height());
      for (int y = 0; y < got.height(); ++y) {
        ASSERT_EQ(0, std::memcmp(got.data() + y * got.bytes_per_row(),
                                 expected.data() + y * expected.bytes_per_row(), got.width() * 4))
            << "frame " << i << " row " << y;
      }
    }
  }
}

TEST_F(VideoIoTest, ReadsEveryFrameOfTheClipInOrder) {
  const Decoded clip = DecodeAll(kClip);
  ASSERT_EQ(clip.frames.size(), 12u);
  EXPECT_EQ(clip.format.width, 96);
  EXPECT_EQ(clip.format.height, 64);
  EXPECT_NEAR(clip.format.frame_rate, 12, 1e-6);
  EXPECT_EQ(clip.format.frame_count, 12);
  EXPECT_EQ(clip.audio_codec, AV_CODEC_ID_AAC);
  for (size_t i = 0; i < clip.frames.size(); ++i) {
    EXPECT_EQ(clip.frames[i].pixels.pixel_format(), mediapipe::kPixelFormat32BGRA);
    EXPECT_NEAR(clip.frames[i].seconds, i / 12.0, 1e-3);
  }
}

// Copies the clip's frames and audio into `path` through a writer.
absl::Status Transcode(const std::string& path, bool* carries_audio) {
  absl::StatusOr<std::unique_ptr<VideoReader>> reader = VideoReader::Open(kClip);
  if (!reader.ok()) return reader.status();
  absl::StatusOr<std::unique_ptr<VideoWriter>> writer =
      VideoWriter::Open(path, (*reader)->format());
  if (!writer.ok()) return writer.status();
  *carries_audio = (*writer)->carries_audio();
  VideoFrame frame;
  while (true) {
    absl::StatusOr<bool> got = (*reader)->Read(&frame, writer->get());
    if (!got.ok()) return got.status();
    if (!*got) break;
    if (absl::Status written = (*writer)->Write(frame); !written.ok()) return written;
  }
  return (*writer)->Finish();
}

TEST_F(VideoIoTest, WrittenVideosKeepFramesSizeAndAudioWhereTheContainerAllows) {
  const Decoded source = DecodeAll(kClip);
  struct Case {
    const char* name;
    int audio_codec;  // AAC fits MP4, QuickTime and Matroska; WebM gets it as Opus
  };
  for (const Case& c : {Case{"out.mp4", AV_CODEC_ID_AAC}, Case{"out.MOV", AV_CODEC_ID_AAC},
                        Case{"out.mkv", AV_CODEC_ID_AAC}, Case{"out.webm", AV_CODEC_ID_OPUS}}) {
    SCOPED_TRACE(c.name);
    bool carries_audio = false;
    const absl::Status done = Transcode(Path(c.name), &carries_audio);
    ASSERT_TRUE(done.ok()) << done;
    EXPECT_TRUE(carries_audio);
    const Decoded copy = DecodeAll(Path(c.name));
    ASSERT_EQ(copy.frames.size(), source.frames.size());
    EXPECT_EQ(copy.format.width, 96);
    EXPECT_EQ(copy.format.height, 64);
    EXPECT_EQ(copy.audio_codec, c.audio_codec);
    for (size_t i = 0; i < copy.frames.size(); ++i) {
      EXPECT_NEAR(copy.frames[i].seconds, source.frames[i].seconds, 1e-3);
    }
    // Lossy, but the picture survives: the middle pixel of the middle frame stays close.
    const size_t mid = copy.frames.size() / 2;
    const size_t offset = 32 * copy.frames[mid].pixels.bytes_per_row() + 48 * 4;
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_NEAR(copy.frames[mid].pixels.data()[offset + channel],
                  source.frames[mid].pixels.data()[offset + channel], 40);
    }
  }
}

TEST_F(VideoIoTest, BadSourcesGiveOneLineErrorsNamingTheFile) {
  const std::vector<char> clip = ReadBytes(kClip);
  WriteBytes("empty.mp4", {});
  WriteBytes("text.mp4", {'h', 'e', 'l', 'l', 'o', '\n'});
  WriteBytes("cut.mp4", std::vector<char>(clip.begin(), clip.begin() + clip.size() / 2));
  struct Case {
    const char* name;
    const char* cause;
  };
  for (const Case& c : {Case{"missing.mp4", "No such file"}, Case{"empty.mp4", "empty file"},
                        Case{"text.mp4", "unreadable or unsupported"},
                        Case{"cut.mp4", "unreadable or unsupported"}}) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<std::unique_ptr<VideoReader>> reader = VideoReader::Open(Path(c.name));
    ASSERT_FALSE(reader.ok());
    const std::string message(reader.status().message());
    EXPECT_THAT(message, StartsWith(Path(c.name) + ": "));
    EXPECT_THAT(message, HasSubstr(c.cause));
    EXPECT_THAT(message, ::testing::Not(HasSubstr("\n")));
  }
}

TEST_F(VideoIoTest, UnwritableOrUnknownOutputsAreRefused) {
  VideoFormat format;
  format.width = 64;
  format.height = 48;
  format.time_base_den = 30;
  format.frame_rate = 30;
  for (const std::string& path : {Path("no/such/dir/out.mp4"), Path("out.avi")}) {
    absl::StatusOr<std::unique_ptr<VideoWriter>> writer = VideoWriter::Open(path, format);
    ASSERT_FALSE(writer.ok()) << path;
    EXPECT_THAT(std::string(writer.status().message()), StartsWith(path + ": "));
  }
}

// The talking-face clip is 360 pixels wide, not a whole number of the converter's pixel blocks:
// its frames are read into buffers of exactly their size without writing past them (which
// corrupted the heap within a few frames).
TEST_F(VideoIoTest, ReadsFramesWhoseWidthIsNotAWholeNumberOfConverterBlocks) {
  absl::StatusOr<std::unique_ptr<VideoReader>> reader =
      VideoReader::Open(std::string(NUVELA_RESOURCE_DIR) + "/franck.mp4");
  ASSERT_TRUE(reader.ok()) << reader.status();
  ASSERT_EQ((*reader)->format().width, 360);
  std::vector<VideoFrame> frames(120);
  for (VideoFrame& frame : frames) {
    ASSERT_TRUE(*(*reader)->Read(&frame, nullptr));
    ASSERT_EQ(frame.pixels.width(), 360);
    ASSERT_EQ(frame.pixels.height(), 288);
  }
  // A real picture: the last pixel of the last row carries the video, not zeros.
  const mediapipe::PixelBuffer& last = frames.back().pixels;
  const uint8_t* corner = last.data() + (288 - 1) * last.bytes_per_row() + (360 - 1) * 4;
  EXPECT_EQ(corner[3], 255);
  EXPECT_GT(corner[0] + corner[1] + corner[2], 0);
}

}  // namespace
}  // namespace nuvela::tools
