// `nuvela beautify` run as a user runs it: the built command in a child process.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "png/png_testing.h"
#include "tools/image_io.h"
#include "tools/image_orientation.h"
#include "tools/image_testing.h"
#include "tools/video_io.h"
#include "tools/video_testing.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace nuvela::tools {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kPortrait = std::string(NUVELA_RESOURCE_DIR) + "/astronaut.png";
const std::string kClip = std::string(NUVELA_SOURCE_DIR) + "/tools/testdata/clip.mp4";

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::vector<std::string> err_lines;  // without the preview graph's note
};

// Adds up the duration of the audio packets a reader hands over.
class AudioLength : public AudioSink {
 public:
  absl::Status WriteAudio(AVPacket* packet) override {
    ticks_ += packet->duration;
    return absl::OkStatus();
  }
  double seconds(const VideoFormat& format) const {
    return static_cast<double>(ticks_) * format.audio_time_base_num / format.audio_time_base_den;
  }

 private:
  int64_t ticks_ = 0;
};

class BeautifyCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/beautify_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  Outcome Beautify(const std::vector<std::string>& args) const {
    std::vector<std::string> words = {"beautify"};
    words.insert(words.end(), args.begin(), args.end());
    return Nuvela(words);
  }

  // `nuvela WORDS...`, with `environment` ("NAME=value ...") set for it.
  Outcome Nuvela(const std::vector<std::string>& words, const std::string& environment = "") const {
    // The command is built beside the resource directory: build/tools/nuvela.
    std::string command =
        absl::StrCat(environment, " ", std::string(NUVELA_RESOURCE_DIR), "/../tools/nuvela");
    for (const std::string& arg : words) absl::StrAppend(&command, " '", arg, "'");
    absl::StrAppend(&command, " >", Path("stdout"), " 2>", Path("stderr"), " </dev/null");
    const int status = std::system(command.c_str());
    Outcome outcome;
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadText(Path("stdout"));
    for (absl::string_view line :
         absl::StrSplit(ReadText(Path("stderr")), '\n', absl::SkipEmpty())) {
      if (!absl::StartsWith(line, "nuvela: no main graph")) outcome.err_lines.emplace_back(line);
    }
    return outcome;
  }

  // The names in the test directory, but for the captured output streams.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    std::system(absl::StrCat("ls -A ", dir_, " > ", dir_, "/.listing").c_str());
    for (absl::string_view name :
         absl::StrSplit(ReadText(Path(".listing")), '\n', absl::SkipEmpty())) {
      if (name != "stdout" && name != "stderr" && name != ".listing") names.emplace_back(name);
    }
    return names;
  }

  std::string dir_;
};

TEST_F(BeautifyCommandTest, PhotoComesOutTheSameSizeWithABeforeAfterPicture) {
  const Outcome outcome =
      Beautify({kPortrait, "-o", Path("out.png"), "--compare", Path("cmp.jpg"), "--smooth", "70"});
  ASSERT_EQ(outcome.exit_code, 0) << absl::StrJoin(outcome.err_lines, "\n");
  EXPECT_THAT(outcome.err_lines, IsEmpty());
  EXPECT_THAT(outcome.out, HasSubstr("wrote " + Path("out.png") + ": 1 frame, "));
  EXPECT_THAT(outcome.out, HasSubstr("ms per frame"));
  absl::StatusOr<mediapipe::PixelBuffer> out = ReadImage(Path("out.png"));
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(out->width(), 512);
  EXPECT_EQ(out->height(), 512);
  absl::StatusOr<mediapipe::PixelBuffer> comparison = ReadImage(Path("cmp.jpg"));
  ASSERT_TRUE(comparison.ok()) << comparison.status();
  EXPECT_EQ(comparison->width(), 1024);
  EXPECT_EQ(comparison->height(), 512);
  EXPECT_THAT(Files(), ElementsAre("cmp.jpg", "out.png"));  // no temporary file left
}

// The portrait three times side by side, each face about 6% of the picture's width: a photo
// gets every face beautified (lip colour on each), --max-faces 1 only one of them.
TEST_F(BeautifyCommandTest, PhotoOfAGroupGetsEveryFaceBeautifiedUpToTheLimit) {
  absl::StatusOr<mediapipe::PixelBuffer> portrait = ReadImage(kPortrait);
  ASSERT_TRUE(portrait.ok()) << portrait.status();
  absl::StatusOr<mediapipe::PixelBuffer> group = mediapipe::PixelBuffer::Create(
      3 * portrait->width(), portrait->height(), portrait->pixel_format());
  ASSERT_TRUE(group.ok()) << group.status();
  const size_t row = static_cast<size_t>(portrait->width()) * 4;
  for (int y = 0; y < portrait->height(); ++y) {
    for (int copy = 0; copy < 3; ++copy) {
      std::copy_n(portrait->data() + y * portrait->bytes_per_row(), row,
                  group->data() + y * group->bytes_per_row() + copy * row);
    }
  }
  ASSERT_TRUE(WriteImage(*group, Path("group.png")).ok());
  // How many of the three lips changed: the portrait's mouth is at (0.44, 0.29) of it.
  auto lips_coloured = [&](const std::string& output) {
    absl::StatusOr<mediapipe::PixelBuffer> out = ReadImage(output);
    EXPECT_TRUE(out.ok()) << out.status();
    int coloured = 0;
    for (int copy = 0; copy < 3; ++copy) {
      int changed = 0;
      for (int y = 140; y < 160; ++y) {
        for (int x = 210; x < 240; ++x) {
          const size_t at = y * group->bytes_per_row() + (copy * 512 + x) * 4;
          changed += !std::equal(group->data() + at, group->data() + at + 3, out->data() + at);
        }
      }
      coloured += changed > 100;
    }
    return coloured;
  };
  const std::vector<std::string> lips_only = {"--preset", "off", "--lip", "100"};
  std::vector<std::string> args = {Path("group.png"), "-o", Path("every.png")};
  args.insert(args.end(), lips_only.begin(), lips_only.end());
  Outcome outcome = Beautify(args);
  ASSERT_EQ(outcome.exit_code, 0) << absl::StrJoin(outcome.err_lines, "\n");
  EXPECT_EQ(lips_coloured(Path("every.png")), 3);
  args = {Path("group.png"), "-o", Path("one.png"), "--max-faces", "1"};
  args.insert(args.end(), lips_only.begin(), lips_only.end());
  outcome = Beautify(args);
  ASSERT_EQ(outcome.exit_code, 0) << absl::StrJoin(outcome.err_lines, "\n");
  EXPECT_EQ(lips_coloured(Path("one.png")), 1);
}

TEST_F(BeautifyCommandTest, VideoKeepsItsFramesAndAudio) {
  const Outcome outcome = Beautify({kClip, "-o", Path("out.mp4"), "--compare", Path("cmp.png")});
  ASSERT_EQ(outcome.exit_code, 0) << absl::StrJoin(outcome.err_lines, "\n");
  EXPECT_THAT(outcome.out, HasSubstr(": 12 frames, "));
  EXPECT_THAT(outcome.out, HasSubstr("audio kept"));
  absl::StatusOr<std::unique_ptr<VideoReader>> reader = VideoReader::Open(Path("out.mp4"));
  ASSERT_TRUE(reader.ok()) << reader.status();
  EXPECT_EQ((*reader)->format().width, 96);
  EXPECT_EQ((*reader)->format().height, 64);
  EXPECT_NE((*reader)->format().audio, nullptr);
  int frames = 0;
  VideoFrame frame;
  while (*(*reader)->Read(&frame, nullptr)) ++frames;
  EXPECT_EQ(frames, 12);
  absl::StatusOr<mediapipe::PixelBuffer> comparison = ReadImage(Path("cmp.png"));
  ASSERT_TRUE(comparison.ok());
  EXPECT_EQ(comparison->width(), 192);
  // Progress went to stderr as lines (not a terminal here), never as carriage returns.
  for (const std::string& line : outcome.err_lines) EXPECT_THAT(line, HasSubstr("frames"));
}

TEST_F(BeautifyCommandTest, SecondsBeautifiesOnlyTheStartOfAVideo) {
  const Outcome outcome = Beautify({kClip, "-o", Path("out.mp4"), "--seconds", "0.5"});
  ASSERT_EQ(outcome.exit_code, 0) << absl::StrJoin(outcome.err_lines, "\n");
  EXPECT_THAT(outcome.out, HasSubstr(": 6 frames, "));
  absl::StatusOr<std::unique_ptr<VideoReader>> reader = VideoReader::Open(Path("out.mp4"));
  ASSERT_TRUE(reader.ok()) << reader.status();
  int frames = 0;
  VideoFrame frame;
  while (*(*reader)->Read(&frame, nullptr)) ++frames;
  EXPECT_EQ(frames, 6);
}

// The talking-face clip end to end with every effect on: one result per frame, a face in each.
TEST_F(BeautifyCommandTest, TalkingFaceIsFoundInEveryFrame) {
  const Outcome outcome =
      Beautify({std::string(NUVELA_RESOURCE_DIR) + "/franck.mp4", "-o", Path("out.mp4"),
                "--seconds", "2", "--preset", "strong", "--compare", Path("cmp.png")});
  ASSERT_EQ(outcome.exit_code, 0) << absl::StrJoin(outcome.err_lines, "\n");
  EXPECT_THAT(outcome.out, HasSubstr(": 48 frames, face found in 48 of 48, "));
}

// Audio whose codec the container cannot hold is re-encoded with one it can: AAC into WebM as
// Opus, PCM into MP4 as AAC; it lasts as long as the source's.
TEST_F(BeautifyCommandTest, AudioTheContainerCannotHoldIsReencoded) {
  ASSERT_TRUE(video_testing::WriteRawVideo(Path("pcm.nut"), 96, 64, 10, /*pcm_audio=*/true));
  struct Case {
    std::string input, output, encoder;
    int codec;  // of the written audio
  };
  for (const Case& c : {Case{kClip, "out.webm", "libopus", AV_CODEC_ID_OPUS},
                        Case{Path("pcm.nut"), "out.mp4", "aac", AV_CODEC_ID_AAC}}) {
    SCOPED_TRACE(c.output);
    const Outcome outcome = Beautify({c.input, "-o", Path(c.output), "--preset", "strong"});
    ASSERT_EQ(outcome.exit_code, 0) << absl::StrJoin(outcome.err_lines, "\n");
    EXPECT_THAT(outcome.out, HasSubstr("audio re-encoded as " + c.encoder));
    absl::StatusOr<std::unique_ptr<VideoReader>> reader = VideoReader::Open(Path(c.output));
    ASSERT_TRUE(reader.ok()) << reader.status();
    ASSERT_NE((*reader)->format().audio, nullptr);
    EXPECT_EQ((*reader)->format().audio->codec_id, c.codec);
    // About a second of sound, as in the source.
    AudioLength length;
    VideoFrame frame;
    while (*(*reader)->Read(&frame, &length)) {
    }
    EXPECT_NEAR(length.seconds((*reader)->format()), 1.0, 0.1);
  }
}

// The mean difference of B, G and R between two BGRA pictures of one size (255: not one size).
double MeanDifference(const mediapipe::PixelBuffer& a, const mediapipe::PixelBuffer& b) {
  if (a.width() != b.width() || a.height() != b.height()) return 255;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width() * 4; ++x) {
      if (x % 4 == 3) continue;
      sum += std::abs(a.data()[y * a.bytes_per_row() + x] - b.data()[y * b.bytes_per_row() + x]);
    }
  }
  return sum / (3.0 * a.width() * a.height());
}

// Phone photos and clips, stored sideways with a tag saying how to show them, come out upright
// and untagged (effects off, so that the output is the input as shown).
TEST_F(BeautifyCommandTest, TaggedPhotosAndVideosComeOutUpright) {
  absl::StatusOr<mediapipe::PixelBuffer> portrait = ReadImage(kPortrait);
  ASSERT_TRUE(portrait.ok());
  // Stored turned anticlockwise, tagged "turn 90° clockwise" (EXIF 6), as a phone held upright.
  ASSERT_TRUE(image_testing::WriteJpegWithOrientation(*Reorient(*portrait, 8), Path("phone.jpg"), 6,
                                                      /*big_endian=*/true));
  Outcome outcome = Beautify({Path("phone.jpg"), "-o", Path("photo.png"), "--preset", "off"});
  ASSERT_EQ(outcome.exit_code, 0) << absl::StrJoin(outcome.err_lines, "\n");
  absl::StatusOr<mediapipe::PixelBuffer> photo = ReadImage(Path("photo.png"));
  ASSERT_TRUE(photo.ok());
  EXPECT_LT(MeanDifference(*photo, *portrait), 4);

  ASSERT_TRUE(video_testing::CopyVideo(kClip, Path("phone.mp4"), {true, 90, ""}));
  // The turn the file holds, as FFmpeg reads it (its mp4 muxer stores the matrix transposed).
  const int orientation = video_testing::DisplayMatrixAngle(Path("phone.mp4")) < 0 ? 6 : 8;
  outcome = Beautify({Path("phone.mp4"), "-o", Path("clip.mp4"), "--preset", "off"});
  ASSERT_EQ(outcome.exit_code, 0) << absl::StrJoin(outcome.err_lines, "\n");
  EXPECT_FALSE(video_testing::HasRotation(Path("clip.mp4")));
  absl::StatusOr<std::unique_ptr<VideoReader>> stored = VideoReader::Open(kClip);
  absl::StatusOr<std::unique_ptr<VideoReader>> written = VideoReader::Open(Path("clip.mp4"));
  ASSERT_TRUE(stored.ok() && written.ok());
  VideoFrame before, after;
  ASSERT_TRUE(*(*stored)->Read(&before, nullptr));
  ASSERT_TRUE(*(*written)->Read(&after, nullptr));
  EXPECT_EQ(after.pixels.width(), 64);
  EXPECT_EQ(after.pixels.height(), 96);
  EXPECT_LT(MeanDifference(after.pixels, *Reorient(before.pixels, orientation)), 12);
}

// Ctrl-C, a closed terminal and `kill` end the job as a shell expects (128 + the signal), with
// the message on a line of its own and no file left behind.
TEST_F(BeautifyCommandTest, SignalsStopTheJobAndLeaveNothing) {
  const std::string command = std::string(NUVELA_RESOURCE_DIR) + "/../tools/nuvela";
  const std::string clip = std::string(NUVELA_RESOURCE_DIR) + "/franck.mp4";
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      freopen(Path("stdout").c_str(), "w", stdout);
      freopen(Path("stderr").c_str(), "w", stderr);
      execl(command.c_str(), command.c_str(), "beautify", clip.c_str(), "-o",
            Path("out.mp4").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Once the output is under way (its temporary file exists), the signal comes.
    for (int wait = 0; wait < 3000 && Files().empty(); ++wait) usleep(10000);
    ASSERT_FALSE(Files().empty()) << "no temporary output appeared";
    kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);
    const std::vector<std::string> lines =
        absl::StrSplit(ReadText(Path("stderr")), '\n', absl::SkipEmpty());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "nuvela: interrupted; no output written");
    EXPECT_THAT(Files(), IsEmpty());
  }
}

// A video cut short and clips joined end to end are written whole, with a warning; a video of
// odd size says it lost its last column and row.
TEST_F(BeautifyCommandTest, DamagedJoinedAndOddVideosAreSaidSo) {
  ASSERT_TRUE(video_testing::CopyVideo(kClip, Path("front.mp4"), {false, 0, "", true}));
  const std::string front = ReadText(Path("front.mp4"));
  std::ofstream(Path("cut.mp4"), std::ios::binary) << front.substr(0, front.size() * 6 / 10);
  ASSERT_TRUE(video_testing::CopyVideo(kClip, Path("part.ts")));
  const std::string part = ReadText(Path("part.ts"));
  std::ofstream(Path("joined.ts"), std::ios::binary) << part << part;  // cat part.ts part.ts
  ASSERT_TRUE(video_testing::WriteRawVideo(Path("odd.nut"), 97, 65, 4));

  Outcome outcome = Beautify({Path("cut.mp4"), "-o", Path("cut_out.mp4")});
  ASSERT_EQ(outcome.exit_code, 0) << absl::StrJoin(outcome.err_lines, "\n");
  EXPECT_THAT(
      outcome.err_lines,
      Contains(AllOf(HasSubstr("nuvela: warning: " + Path("cut.mp4") + ": the video ends after "),
                     HasSubstr(" of its 12 frames"))));

  outcome = Beautify({Path("joined.ts"), "-o", Path("joined.mp4")});
  ASSERT_EQ(outcome.exit_code, 0) << absl::StrJoin(outcome.err_lines, "\n");
  EXPECT_THAT(outcome.out, HasSubstr(": 24 frames, "));
  EXPECT_THAT(outcome.out, HasSubstr("audio kept"));
  EXPECT_THAT(outcome.err_lines,
              Contains(HasSubstr(Path("joined.ts") + ": its times start again 1 time ")));
  absl::StatusOr<std::unique_ptr<VideoReader>> joined = VideoReader::Open(Path("joined.mp4"));
  ASSERT_TRUE(joined.ok());
  VideoFrame frame;
  double last = 0;
  int frames = 0;
  while (*(*joined)->Read(&frame, nullptr)) last = frame.seconds, ++frames;
  EXPECT_EQ(frames, 24);
  EXPECT_NEAR(last, 23 / 12.0, 0.05) << "the second clip follows the first";
  EXPECT_EQ((*joined)->time_restarts(), 0);

  outcome = Beautify({Path("odd.nut"), "-o", Path("odd.mp4")});
  ASSERT_EQ(outcome.exit_code, 0) << absl::StrJoin(outcome.err_lines, "\n");
  EXPECT_THAT(outcome.out, HasSubstr("cut to 96x64 (the video codec needs even sides)"));
}

// A photo without transparency comes out as an RGB PNG (no alpha to show through); one with
// transparency keeps its alpha channel.
TEST_F(BeautifyCommandTest, PngOutputHasAlphaOnlyWhenThePhotoHas) {
  absl::StatusOr<mediapipe::PixelBuffer> portrait = ReadImage(kPortrait);
  ASSERT_TRUE(portrait.ok());
  ASSERT_TRUE(WriteImage(*portrait, Path("portrait.jpg")).ok());
  // The portrait itself with a translucent column (the buffer is shared: it is read no more).
  uint8_t* const pixels = portrait->data();
  ASSERT_NE(pixels, nullptr);
  for (int y = 0; y < 32; ++y) pixels[y * portrait->bytes_per_row() + 3] = 128;
  ASSERT_TRUE(WriteImage(*portrait, Path("translucent.png")).ok());
  struct Case {
    std::string input;
    int color_type;  // of the output PNG: 2 RGB, 6 RGBA
  };
  for (const Case& c :
       {Case{kPortrait, 2}, Case{Path("portrait.jpg"), 2}, Case{Path("translucent.png"), 6}}) {
    SCOPED_TRACE(c.input);
    const Outcome outcome =
        Beautify({c.input, "-o", Path("out.png"), "--compare", Path("cmp.png")});
    ASSERT_EQ(outcome.exit_code, 0) << absl::StrJoin(outcome.err_lines, "\n");
    for (const char* name : {"out.png", "cmp.png"}) {
      const std::string file = ReadText(Path(name));
      ASSERT_GT(file.size(), 25u);
      EXPECT_EQ(file[25], c.color_type) << name;
    }
  }
}

// The library's own log lines show only with --verbose.
TEST_F(BeautifyCommandTest, LibraryLogLinesShowOnlyWhenAskedFor) {
  Outcome outcome = Beautify({kPortrait, "-o", Path("out.png")});
  ASSERT_EQ(outcome.exit_code, 0);
  EXPECT_THAT(outcome.err_lines, IsEmpty());
  outcome = Beautify({kPortrait, "-o", Path("out.png"), "--verbose"});
  ASSERT_EQ(outcome.exit_code, 0);
  EXPECT_THAT(outcome.err_lines, Contains(HasSubstr("Nuvela: start graph success")));
}

// The command's own --help goes to stdout with exit code 0, as every subcommand's does.
TEST_F(BeautifyCommandTest, HelpGoesToStdoutWithExitCodeZero) {
  const std::vector<std::vector<std::string>> commands = {{"--help"},
                                                          {"-h"},
                                                          {"beautify", "--help"},
                                                          {"landmarks", "--help"},
                                                          {"run", "--help"},
                                                          {"render", "--help"},
                                                          {"bench", "--help"}};
  for (const std::vector<std::string>& words : commands) {
    SCOPED_TRACE(absl::StrJoin(words, " "));
    const Outcome outcome = Nuvela(words);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_THAT(outcome.out, HasSubstr("usage: nuvela"));
    EXPECT_THAT(outcome.err_lines, IsEmpty());
  }
}

// Each error names what is wrong: the input when the input is, not the output.
TEST_F(BeautifyCommandTest, ErrorsBlameWhatIsWrong) {
  std::ofstream(Path("photo.bmp"), std::ios::binary) << "BM" << std::string(60, '\0');
  std::ofstream(Path("photo.webp"), std::ios::binary)
      << "RIFF" << std::string(4, '\x10') << "WEBPVP8 " << std::string(40, '\0');
  std::ofstream(Path("text.mp4")) << "not a video\n";
  mkdir(Path("empty").c_str(), 0700);
  // Wider than any GPU texture: the session refuses the frame.
  absl::StatusOr<mediapipe::PixelBuffer> wide =
      mediapipe::PixelBuffer::Create(40000, 16, mediapipe::kPixelFormat32BGRA);
  ASSERT_TRUE(wide.ok() && wide->data() != nullptr);
  std::fill_n(wide->data(), wide->bytes_per_row() * 16, 128);
  ASSERT_TRUE(WriteImage(*wide, Path("wide.png")).ok());
  struct Case {
    std::vector<std::string> args;
    std::string environment;
    std::string message;  // the one line on stderr contains this
  };
  const std::vector<Case> cases = {
      {{Path("photo.bmp"), "-o", Path("out.png")},
       "",
       Path("photo.bmp") + ": a BMP image; photos are read as PNG or JPEG"},
      {{Path("photo.bmp"), "-o", Path("out.mp4")}, "", Path("photo.bmp") + ": a BMP image"},
      {{Path("photo.webp"), "-o", Path("out.png")}, "", Path("photo.webp") + ": a WebP image"},
      {{"-", "-o", Path("out.png")}, "", "-: standard input is not read"},
      {{Path("text.mp4"), "-o", Path("out.png")},
       "",
       Path("text.mp4") + ": unreadable or unsupported file"},
      {{kPortrait, "-o", Path("out.png")},
       "NUVELA_RESOURCE_DIR=" + Path("empty"),
       Path("empty") + "/face_effect_gpu.binarypb: the library's graph description is missing"},
      {{Path("wide.png"), "-o", Path("out.png")},
       "",
       Path("wide.png") + ": the session refused the frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(absl::StrJoin(c.args, " "));
    std::vector<std::string> words = {"beautify"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    const Outcome outcome = Nuvela(words, c.environment);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.err_lines, ElementsAre(HasSubstr(c.message)));
    EXPECT_THAT(outcome.out, IsEmpty());
  }
  EXPECT_THAT(Files(), ElementsAre("empty", "photo.bmp", "photo.webp", "text.mp4", "wide.png"));
}

// --compare never replaces the input or the result, whatever name leads to them.
TEST_F(BeautifyCommandTest, CompareRefusesTheInputAndTheOutput) {
  const std::string portrait = ReadText(kPortrait);
  std::ofstream(Path("victim.png"), std::ios::binary) << portrait;
  mkdir(Path("sub").c_str(), 0700);
  ASSERT_EQ(symlink(Path("victim.png").c_str(), Path("alias.png").c_str()), 0);
  ASSERT_EQ(link(Path("victim.png").c_str(), Path("hard.png").c_str()), 0);
  struct Case {
    std::string output, compare, message;
  };
  const std::vector<Case> cases = {
      {Path("out.png"), Path("victim.png"), "--compare " + Path("victim.png") + ": is the input"},
      {Path("out.png"), Path("sub/../victim.png"), ": is the input file"},
      {Path("out.png"), Path("alias.png"), ": is the input file"},
      {Path("out.png"), Path("hard.png"), ": is the input file"},
      {Path("out.png"), Path("out.png"), "--compare " + Path("out.png") + ": is the output file"},
      {Path("out.png"), Path("sub/../out.png"), ": is the output file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compare);
    const Outcome outcome = Beautify({Path("victim.png"), "-o", c.output, "--compare", c.compare});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.err_lines, ElementsAre(HasSubstr(c.message)));
    EXPECT_EQ(ReadText(Path("victim.png")), portrait);
  }
  EXPECT_THAT(Files(), ElementsAre("alias.png", "hard.png", "sub", "victim.png"));
}

TEST_F(BeautifyCommandTest, HelpListsEveryFlag) {
  const Outcome outcome = Beautify({"--help"});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_THAT(outcome.out, HasSubstr("--preset natural|strong|off"));
  EXPECT_THAT(outcome.out, HasSubstr("--whiten "));
  EXPECT_THAT(outcome.out, HasSubstr("--vignette "));
  // Highlights and shadows alone leave the colour filter off: the help says so.
  EXPECT_THAT(outcome.out, HasSubstr("lifts them); alone it changes nothing"));
  EXPECT_THAT(outcome.out, HasSubstr("The colour filter is on only when"));
}

TEST_F(BeautifyCommandTest, BadInputOrOutputGivesOneLineAndNoOutput) {
  std::ofstream(Path("text.png")) << "not a picture\n";
  std::ofstream(Path("text.mp4")) << "not a video\n";
  const std::string clip = ReadText(kClip);
  std::ofstream(Path("cut.mp4"), std::ios::binary) << clip.substr(0, clip.size() / 2);
  const png_testing::Bytes zero =
      png_testing::SimplePng(png_testing::Ihdr(0, 16, 8, 6), png_testing::ZlibCompress({}));
  std::ofstream(Path("zero.png"), std::ios::binary)
      .write(reinterpret_cast<const char*>(zero.data()), zero.size());
  mkdir(Path("locked").c_str(), 0500);
  const bool root = geteuid() == 0;  // root writes anywhere: the read-only case needs a user

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;  // the one line on stderr contains this
  };
  const std::vector<Case> cases = {
      {{Path("missing.png"), "-o", Path("out.png")},
       1,
       Path("missing.png") + ": No such file or directory"},
      {{Path("text.png"), "-o", Path("out.png")},
       1,
       Path("text.png") + ": not a PNG or JPEG image"},
      {{Path("zero.png"), "-o", Path("out.png")}, 1, Path("zero.png") + ": zero-size image"},
      {{Path("text.mp4"), "-o", Path("out.mp4")},
       1,
       Path("text.mp4") + ": unreadable or unsupported file"},
      {{Path("cut.mp4"), "-o", Path("out.mp4")},
       1,
       Path("cut.mp4") + ": unreadable or unsupported"},
      {{kPortrait, "-o", Path("no/such/dir/out.png")},
       1,
       Path("no/such/dir/out.png") + ": cannot write: No such file or directory"},
      {{kPortrait, "-o", Path("out.mp4")},
       1,
       Path("out.mp4") + ": a photo is written as .png or .jpg"},
      {{kClip, "-o", Path("out.png")}, 1, Path("out.png") + ": a video is written as .mp4"},
      {{kPortrait, "-o", Path("out.png"), "--smooth", "101"},
       2,
       "--smooth takes a whole number from 0 to 100, not \"101\""},
      {{kPortrait, "-o", Path("out.png"), "--vline", "-5"},
       2,
       "--vline takes a whole number from 0 to 100, not \"-5\""},
      {{kPortrait}, 2, "no output file given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(absl::StrJoin(c.args, " "));
    const Outcome outcome = Beautify(c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    ASSERT_EQ(outcome.err_lines.size(), 1u) << absl::StrJoin(outcome.err_lines, "\n");
    EXPECT_THAT(outcome.err_lines[0], HasSubstr(c.message));
    EXPECT_THAT(outcome.out, IsEmpty());
  }
  if (!root) {
    const Outcome outcome = Beautify({kPortrait, "-o", Path("locked/out.png")});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.err_lines,
                ElementsAre(HasSubstr(Path("locked/out.png") + ": cannot write")));
  }
  // Nothing was written, not even a temporary file.
  EXPECT_THAT(Files(), ElementsAre("cut.mp4", "locked", "text.mp4", "text.png", "zero.png"));
}

}  // namespace
}  // namespace nuvela::tools
