// File: tools/image_io_jpeg.h
//
// JPEG decoding and encoding with libjpeg-turbo, for tools/image_io. libjpeg reports errors by
// longjmp; these functions keep every jump inside themselves and turn it into a status whose
// message is libjpeg's own text.
#ifndef TOOLS_IMAGE_IO_JPEG_H_
#define TOOLS_IMAGE_IO_JPEG_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "mediapipe/gpu/pixel_buffer.h"

namespace nuvela::tools {

// True when `data` starts with a JPEG start-of-image marker.
bool LooksLikeJpeg(const uint8_t* data, size_t size);

// Decodes a JPEG file into a buffer of `pixel_format` (32-bit BGRA or RGBA, alpha 255).
// The pixels come upright: an EXIF orientation (phones') is applied. CMYK files (printers' and
// some cameras') are converted to RGB. InvalidArgument with
// libjpeg's message for a corrupt or unsupported file, and for a truncated one (libjpeg itself
// would pad it with grey and carry on).
absl::StatusOr<mediapipe::PixelBuffer> DecodeJpeg(const uint8_t* data, size_t size,
                                                  const std::string& name, uint32_t pixel_format);

// Writes `image` (32-bit BGRA or RGBA) to the open `file` as a baseline JPEG of `quality`.
absl::Status EncodeJpeg(const mediapipe::PixelBuffer& image, int quality, std::FILE* file,
                        const std::string& name);

}  // namespace nuvela::tools

#endif  // TOOLS_IMAGE_IO_JPEG_H_
