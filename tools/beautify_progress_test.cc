#include "tools/beautify_progress.h"

#include <cstdio>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nuvela::tools {
namespace {

// Everything written to `file` so far.
std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

TEST(ProgressBarTest, TextShowsFramesRateAndTimeLeft) {
  ProgressBar bar(nullptr, 200, false);
  EXPECT_EQ(bar.Text(50, 2.0), "[#####...............]   50/200 frames  25.0 fps  0:06 left");
  EXPECT_EQ(bar.Text(0, 0), "[....................]    0/200 frames  0.0 fps");
  EXPECT_EQ(bar.Text(250, 10.0), "[####################]  200/200 frames  25.0 fps  0:00 left");
  EXPECT_EQ(ProgressBar(nullptr, 0, false).Text(30, 3.0), "30 frames  10.0 fps");
}

// A narrow terminal gets a shorter text, never one that wraps (a wrapped bar is redrawn on a
// new line at every update).
TEST(ProgressBarTest, TextFitsTheWidthItIsGiven) {
  ProgressBar bar(nullptr, 200, false);
  EXPECT_EQ(bar.Text(50, 2.0, 60), "[#####...............]   50/200 frames  25.0 fps  0:06 left");
  EXPECT_EQ(bar.Text(50, 2.0, 49), "  50/200 frames  25.0 fps  0:06 left");
  EXPECT_EQ(bar.Text(50, 2.0, 20), "  50/200 frames  25.");
  std::FILE* out = std::tmpfile();
  ProgressBar narrow(out, 200, /*in_place=*/true, 5, /*columns=*/50);
  for (int frame = 1; frame <= 200; ++frame) narrow.Update(frame, frame * 0.04);
  narrow.Finish();
  const std::string text = Contents(out);
  for (size_t start = 0, end; (end = text.find_first_of("\r\n", start + 1)) != std::string::npos;
       start = end) {
    EXPECT_LE(text.substr(start + 1, end - start - 1).size(), 49u + 3u);  // and "\x1b[K"
  }
  std::fclose(out);
}

// An interrupted job's message starts on a line of its own: the bar ends its line when it goes.
TEST(ProgressBarTest, BarEndsItsLineWhenItGoes) {
  std::FILE* out = std::tmpfile();
  {
    ProgressBar bar(out, 10, /*in_place=*/true);
    bar.Update(1, 0.1);
  }
  std::fputs("nuvela: interrupted\n", out);
  const std::string text = Contents(out);
  EXPECT_NE(text.find("\nnuvela: interrupted\n"), std::string::npos) << text;
  std::fclose(out);
}

TEST(ProgressBarTest, TerminalRedrawsOneLine) {
  std::FILE* out = std::tmpfile();
  ProgressBar bar(out, 10, /*in_place=*/true);
  bar.Update(1, 0.1);
  bar.Update(2, 0.2);
  bar.Finish();
  const std::string text = Contents(out);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 2);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(text.back(), '\n');
  std::fclose(out);
}

TEST(ProgressBarTest, LogGetsALineEveryFewSeconds) {
  std::FILE* out = std::tmpfile();
  ProgressBar bar(out, 100, /*in_place=*/false, /*line_interval_seconds=*/5);
  for (int frame = 1; frame <= 100; ++frame) bar.Update(frame, frame * 0.2);  // 20 seconds
  bar.Finish();
  const std::string text = Contents(out);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);  // at 0.2, 5.2, 10.2 and 15.2 s
  EXPECT_EQ(text.find('\r'), std::string::npos);
  std::fclose(out);
}

}  // namespace
}  // namespace nuvela::tools
