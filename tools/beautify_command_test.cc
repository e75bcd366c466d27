// `nuvela beautify` run as a user runs it: the built command in a child process.
#include <sys/stat.h>
#include <unistd.h>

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
#include "tools/video_io.h"

namespace nuvela::tools {
namespace {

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
    // The command is built beside the resource directory: build/tools/nuvela.
    std::string command = std::string(NUVELA_RESOURCE_DIR) + "/../tools/nuvela beautify";
    for (const std::string& arg : args) absl::StrAppend(&command, " '", arg, "'");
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

TEST_F(BeautifyCommandTest, WebmOutputSaysTheAudioCouldNotGoAlong) {
  const Outcome outcome = Beautify({kClip, "-o", Path("out.webm"), "--preset", "strong"});
  ASSERT_EQ(outcome.exit_code, 0) << absl::StrJoin(outcome.err_lines, "\n");
  EXPECT_THAT(outcome.out, HasSubstr("audio dropped"));
}

TEST_F(BeautifyCommandTest, HelpListsEveryFlag) {
  const Outcome outcome = Beautify({"--help"});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_THAT(outcome.out, HasSubstr("--preset natural|strong|off"));
  EXPECT_THAT(outcome.out, HasSubstr("--whiten "));
  EXPECT_THAT(outcome.out, HasSubstr("--vignette "));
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
