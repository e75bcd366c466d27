// File: tools/image_io.h
//
// Photos in and out of the `nuvela` command: PNG and JPEG files read into 32-bit pixel buffers
// (the session takes BGRA; RGBA is there for GL uploads), and pixel buffers written back as PNG
// or JPEG.
//
//   absl::StatusOr<mediapipe::PixelBuffer> photo = ReadImage("face.jpg");  // BGRA
//   if (!photo.ok()) { std::cerr << photo.status().message() << "\n"; }  // "face.jpg: ..."
//   absl::Status written = WriteImage(*photo, "out.png");  // PNG or JPEG by the name's ending
//
// The format is told by the file's first bytes, never by its name, so a text file renamed .png
// is refused as "not a PNG or JPEG image". Every error message starts with the path and says
// the cause in one line.
#ifndef TOOLS_IMAGE_IO_H_
#define TOOLS_IMAGE_IO_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "mediapipe/gpu/pixel_buffer.h"

namespace nuvela::tools {

// Images of more pixels than this (8192 x 8192) are refused before their pixels are decoded, so
// that a small hostile file cannot make the reader allocate gigabytes.
inline constexpr int64_t kMaxImagePixels = int64_t{1} << 26;

// InvalidArgument ("NAME: zero-size image", "NAME: image too large") unless both sides are
// positive and the image holds at most kMaxImagePixels.
absl::Status CheckImageSize(int64_t width, int64_t height, const std::string& name);

// Decodes the PNG or JPEG file `data[0..size)` into a buffer of `pixel_format`
// (mediapipe::kPixelFormat32BGRA or kPixelFormat32RGBA) with alpha 255 where the file has none.
// `name` only prefixes the error messages. InvalidArgument for anything else, for a truncated
// or corrupt file, and as CheckImageSize.
absl::StatusOr<mediapipe::PixelBuffer> DecodeImage(const uint8_t* data, size_t size,
                                                   const std::string& name, uint32_t pixel_format);

// Reads and decodes the file at `path`. NotFound when it does not exist, PermissionDenied or
// FailedPrecondition when it cannot be read (a directory, no permission); otherwise as
// DecodeImage.
absl::StatusOr<mediapipe::PixelBuffer> ReadImage(
    const std::string& path, uint32_t pixel_format = mediapipe::kPixelFormat32BGRA);

// True when `path` ends in .jpg or .jpeg (any case): WriteImage writes JPEG there.
bool IsJpegName(const std::string& path);

// True when every pixel of the 32-bit `image` has alpha 255.
bool IsOpaque(const mediapipe::PixelBuffer& image);

// Writes a 32-bit BGRA or RGBA buffer to `path`: JPEG (quality 92, alpha dropped) when
// IsJpegName(path), else 8-bit PNG, RGBA or, with `with_alpha` false, RGB (for a picture whose
// source had no transparency). The file is written in place; callers that must not leave a
// partial file behind write to a temporary name and rename it.
absl::Status WriteImage(const mediapipe::PixelBuffer& image, const std::string& path,
                        bool with_alpha = true);

}  // namespace nuvela::tools

#endif  // TOOLS_IMAGE_IO_H_
