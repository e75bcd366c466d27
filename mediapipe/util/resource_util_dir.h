// File: mediapipe/util/resource_util_dir.h
//
// The library's own resource directory, where PathToResourceAsFile looks first and where the
// session finds its graph description ("face_effect_gpu.binarypb"). On Linux it is, in order:
//   1. the environment variable NUVELA_RESOURCE_DIR, when set and not empty;
//   2. share/nuvela beside the installed library: <dir of the file holding this code>/../share/
//      nuvela, when that directory exists (an installed libnuvela.so in <prefix>/lib finds
//      <prefix>/share/nuvela);
//   3. the build tree's resource directory, compiled in (CMake's NUVELA_RESOURCE_DIR), so tests
//      and tools run from the build tree without installing.
// It is looked up on every call, so a change of the environment variable takes effect at once.
#ifndef MEDIAPIPE_UTIL_RESOURCE_UTIL_DIR_H_
#define MEDIAPIPE_UTIL_RESOURCE_UTIL_DIR_H_

#include <string>

#include "absl/strings/string_view.h"

namespace mediapipe {

// The library's resource directory as described above.
std::string GetLibraryResourceDirectory();

namespace internal {

// The choice of GetLibraryResourceDirectory, given the environment variable's value (null when
// unset), the path of the file that holds the library's code (empty when unknown) and the
// build tree's resource directory.
std::string ChooseResourceDirectory(const char* env_value, absl::string_view library_file,
                                    absl::string_view build_dir);

}  // namespace internal
}  // namespace mediapipe

#endif  // MEDIAPIPE_UTIL_RESOURCE_UTIL_DIR_H_
