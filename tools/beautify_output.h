// File: tools/beautify_output.h
//
// An output file that appears only when it is complete: the work is written to a temporary
// file beside the destination, with the same ending (writers pick the format from it), and
// renamed over the destination at the end. A job that fails or is interrupted removes its
// temporary file, so a partial output never looks like a finished one.
//
//   absl::StatusOr<PendingOutput> out = PendingOutput::Create("face.png");
//   WriteImage(image, out->temp_path());
//   absl::Status done = out->Commit();  // face.png now exists
#ifndef TOOLS_BEAUTIFY_OUTPUT_H_
#define TOOLS_BEAUTIFY_OUTPUT_H_

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace nuvela::tools {

class PendingOutput {
 public:
  // Creates the temporary file. An error naming `path` when its directory is missing or not
  // writable, or when `path` is a directory.
  static absl::StatusOr<PendingOutput> Create(const std::string& path);
  PendingOutput(PendingOutput&& other) noexcept;
  PendingOutput& operator=(PendingOutput&&) = delete;
  PendingOutput(const PendingOutput&) = delete;
  // Removes the temporary file unless committed.
  ~PendingOutput();

  const std::string& path() const { return path_; }
  const std::string& temp_path() const { return temp_path_; }
  // `message` with the temporary file's name replaced by the destination's, for errors that
  // writers report about the file they were given.
  std::string NameDestination(absl::string_view message) const;

  // Renames the temporary file to the destination.
  absl::Status Commit();

 private:
  PendingOutput(std::string path, std::string temp_path);

  std::string path_;
  std::string temp_path_;  // empty once committed or moved from
};

// True when `a` and `b` name one file: the same file when both exist (through `..`, symbolic
// and hard links), else the same place once their directories are resolved, so that a name
// for a file still to be written is told apart from every other.
bool NameTheSameFile(const std::string& a, const std::string& b);

}  // namespace nuvela::tools

#endif  // TOOLS_BEAUTIFY_OUTPUT_H_
