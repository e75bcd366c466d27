// File: tools/beautify_options.h
//
// The command line of `nuvela beautify`:
//
//   nuvela beautify IN -o OUT [--compare BEFORE_AFTER.png] [--preset natural|strong|off]
//                   [--seconds S] [--max-faces N] [--smooth N] [--whiten N] ... (one flag per
//                   effect level, tools/effect_flags.h)
//
// Flags take their value as the next argument or after '=' (--smooth=80); the preset is applied
// first wherever it appears, so the level flags always override it.
#ifndef TOOLS_BEAUTIFY_OPTIONS_H_
#define TOOLS_BEAUTIFY_OPTIONS_H_

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "tools/effect_flags.h"

namespace nuvela::tools {

// The most faces the tools look for in a photo unless told fewer, and the most they accept.
inline constexpr int kPhotoMaxFaces = 20;
inline constexpr int kMaxFacesLimit = 100;

struct BeautifyOptions {
  bool help = false;  // --help or -h: print BeautifyHelp() and do nothing else
  std::string input;
  std::string output;
  std::string compare;  // empty: no before/after picture
  double seconds = 0;   // of a video, only the first `seconds`; 0: all of it
  // The most faces beautified; 0: the default of the input's kind (every face of a photo, up
  // to 20, found with the full-range detector; one face of a video, as a camera's).
  int max_faces = 0;
  EffectValues settings = DefaultEffectValues();
};

// InvalidArgument with a one-line message for an unknown flag, a flag without its value, an
// out-of-range level, a missing IN or -o OUT, or a second IN.
absl::StatusOr<BeautifyOptions> ParseBeautifyArgs(const std::vector<std::string>& args);

// The --help text: usage, the formats, every flag with its range and default.
std::string BeautifyHelp();

}  // namespace nuvela::tools

#endif  // TOOLS_BEAUTIFY_OPTIONS_H_
