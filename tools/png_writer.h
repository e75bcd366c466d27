#ifndef TOOLS_PNG_WRITER_H_
#define TOOLS_PNG_WRITER_H_

#include <string>

#include "absl/status/status.h"
#include "mediapipe/gpu/pixel_buffer.h"

namespace nuvela::tools {

// Writes a 32-bit BGRA pixel buffer as an 8-bit RGBA PNG file.
absl::Status WriteBgraPng(const mediapipe::PixelBuffer& frame, const std::string& path);

}  // namespace nuvela::tools

#endif  // TOOLS_PNG_WRITER_H_
