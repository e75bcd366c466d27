#include "mediapipe/util/resource_util_dir.h"

#include <dlfcn.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "absl/strings/str_cat.h"

#ifndef NUVELA_RESOURCE_DIR
#error "NUVELA_RESOURCE_DIR (the build tree's resource directory) must be defined"
#endif

namespace mediapipe {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The file (shared library or executable) that holds this code, or "" when unknown.
std::string ThisLibraryFile() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&GetLibraryResourceDirectory), &info) == 0 ||
      info.dli_fname == nullptr) {
    return "";
  }
  if (info.dli_fname[0] == '/') return info.dli_fname;
  // A relative name, or the command's own name as typed when the code is in the executable (a
  // command found on the PATH has no folder): the file's absolute path.
  char path[PATH_MAX];
  if (realpath(info.dli_fname, path) != nullptr && strchr(info.dli_fname, '/') != nullptr) {
    return path;
  }
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return "";
  return std::string(path, static_cast<size_t>(length));
}

}  // namespace

namespace internal {

namespace {

// The folders, below an installation's prefix, that hold a file carrying the library's code:
// the library itself, the command, the GStreamer plugin (also under a multiarch lib folder) and
// the Python module. A build tree matches none of them, so it never takes the share/nuvela of
// an installation it happens to sit in.
constexpr const char* kInstalledLayouts[] = {
    "lib",
    "bin",
    "lib/gstreamer-1.0",
    "lib/*/gstreamer-1.0",
    "lib/python3*/dist-packages",
    "lib/python3*/site-packages",
};

// The last `count` folders of `dir` ("/p/lib/gstreamer-1.0", 2: "lib/gstreamer-1.0"), or ""
// when it has fewer.
absl::string_view LastFolders(absl::string_view dir, int count) {
  size_t start = dir.size();
  for (int i = 0; i < count; ++i) {
    if (start == 0) return "";
    start = dir.find_last_of('/', start - 1);
    if (start == absl::string_view::npos) return "";
  }
  return dir.substr(start + 1);
}

}  // namespace

std::string ChooseResourceDirectory(const char* env_value, absl::string_view library_file,
                                    absl::string_view build_dir) {
  if (env_value != nullptr && env_value[0] != '\0') return env_value;
  const size_t slash = library_file.find_last_of('/');
  if (slash != absl::string_view::npos) {
    const absl::string_view dir = library_file.substr(0, slash);
    for (const char* layout : kInstalledLayouts) {
      const int depth = 1 + static_cast<int>(std::count(layout, layout + strlen(layout), '/'));
      const std::string folders(LastFolders(dir, depth));
      if (folders.empty() || fnmatch(layout, folders.c_str(), FNM_PATHNAME) != 0) continue;
      std::string up;
      for (int i = 0; i < depth; ++i) up += "/..";
      std::string installed = absl::StrCat(dir, up, "/share/nuvela");
      if (IsDirectory(installed)) return installed;
    }
  }
  return std::string(build_dir);
}

}  // namespace internal

std::string GetLibraryResourceDirectory() {
  return internal::ChooseResourceDirectory(std::getenv("NUVELA_RESOURCE_DIR"), ThisLibraryFile(),
                                           NUVELA_RESOURCE_DIR);
}

}  // namespace mediapipe
