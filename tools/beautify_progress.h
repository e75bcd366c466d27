// File: tools/beautify_progress.h
//
// Progress of a long job on stderr: on a terminal a bar redrawn in place, within the terminal's
// width (a narrower terminal gets a shorter text, never a wrapped line),
//
//   [##########..........]  120/240 frames  24.3 fps  0:05 left
//
// and elsewhere (a log file, a pipe) the same text as a new line at most every few seconds, with
// no carriage return or terminal code.
#ifndef TOOLS_BEAUTIFY_PROGRESS_H_
#define TOOLS_BEAUTIFY_PROGRESS_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace nuvela::tools {

class ProgressBar {
 public:
  // `total` frames expected (0 when unknown); `in_place` redraws one line (for a terminal)
  // of at most `columns` - 1 characters (0: no limit).
  ProgressBar(std::FILE* out, int64_t total, bool in_place, double line_interval_seconds = 5,
              int columns = 0);
  // Finishes the bar: whatever is printed next starts on a line of its own.
  ~ProgressBar() { Finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // A bar for `out` as it is: in place, as wide as the terminal, when it is one (and not a
  // "dumb" one); as lines otherwise.
  static ProgressBar For(std::FILE* out, int64_t total);

  // `done` frames after `elapsed_seconds`. Draws when in place, or when the line interval has
  // passed since the last line.
  void Update(int64_t done, double elapsed_seconds);
  // Ends the bar's line (in place) so that the next output starts on a fresh line.
  void Finish();

  // The text of the bar for `done` frames after `elapsed_seconds`, at most `width` characters
  // (0: no limit): the bar goes first, then the time left.
  std::string Text(int64_t done, double elapsed_seconds, int width = 0) const;

 private:
  std::FILE* const out_;
  const int64_t total_;
  const bool in_place_;
  const double line_interval_;
  const int columns_;
  double last_line_ = -1e9;
  bool drawn_ = false;
};

}  // namespace nuvela::tools

#endif  // TOOLS_BEAUTIFY_PROGRESS_H_
