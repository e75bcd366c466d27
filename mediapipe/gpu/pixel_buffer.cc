/*
 * Implements the two PixelBuffer factories. Create allocates zeroed tight rows for the two 32-bit
 * formats, and Wrap adopts the caller's memory for any format code. Both run the same size check.
 * Wrap builds its Storage before validating, so the release function runs whenever the result is
 * refused.
 */
#include "mediapipe/gpu/pixel_buffer.h"

#include <climits>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace mediapipe {
namespace {

bool IsFourBytesPerPixel(uint32_t pixel_format) {
  // Only these two formats have a known size of four bytes per pixel; every other code is treated
  // as of unknown size.
  return pixel_format == kPixelFormat32BGRA || pixel_format == kPixelFormat32RGBA;
}

absl::Status CheckSize(int width, int height) {
  // Row and buffer sizes must stay within int, the type of bytes_per_row and of GL sizes.
  if (width <= 0 || height <= 0 || width > INT_MAX / 4 || height > INT_MAX / (width * 4)) {
    return absl::InvalidArgumentError(
        absl::StrCat("Invalid pixel buffer size ", width, "x", height, "."));
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<PixelBuffer> PixelBuffer::Create(int width, int height, uint32_t pixel_format) {
  if (!IsFourBytesPerPixel(pixel_format)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Cannot allocate pixel format 0x", absl::Hex(pixel_format), "; expected BGRA or RGBA."));
  }
  if (absl::Status status = CheckSize(width, height); !status.ok()) return status;
  const int bytes_per_row = width * 4;
  // The trailing () zero-fills the allocation. The Storage's release lambda frees it with delete[]
  // when the last reference goes.
  auto* data = new uint8_t[static_cast<size_t>(bytes_per_row) * height]();
  return PixelBuffer(std::shared_ptr<const Storage>(
      new Storage{width, height, bytes_per_row, pixel_format, data, [data] { delete[] data; }}));
}

absl::StatusOr<PixelBuffer> PixelBuffer::Wrap(int width, int height, uint32_t pixel_format,
                                              int bytes_per_row, uint8_t* data,
                                              std::function<void()> release) {
  // Owns `data` from here on, so that every refusal below releases it.
  std::shared_ptr<const Storage> storage(
      new Storage{width, height, bytes_per_row, pixel_format, data, std::move(release)});
  if (data == nullptr) return absl::InvalidArgumentError("Pixel buffer data is null.");
  if (absl::Status status = CheckSize(width, height); !status.ok()) return status;
  // Other formats have no known pixel size, so their only pitch rule is at least 1 byte.
  const int min_bytes_per_row = IsFourBytesPerPixel(pixel_format) ? width * 4 : 1;
  // The upper bound keeps bytes_per_row x height within int.
  if (bytes_per_row < min_bytes_per_row || bytes_per_row > INT_MAX / height) {
    return absl::InvalidArgumentError(
        absl::StrCat("Invalid bytes per row ", bytes_per_row, " for width ", width, "."));
  }
  return PixelBuffer(std::move(storage));
}

}  // namespace mediapipe
