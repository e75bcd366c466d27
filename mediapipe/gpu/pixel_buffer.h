// File: pixel_buffer.h
//
// PixelBuffer: the host's image in CPU memory, the way camera pipelines hand frames around: a
// reference-counted buffer with a width, a height, a row pitch and a four-character pixel
// format code. Copying a PixelBuffer adds a reference to the same pixels; the memory is freed
// when the last reference goes.
//
//   absl::StatusOr<PixelBuffer> frame = PixelBuffer::Create(1280, 720, kPixelFormat32BGRA);
//   uint8_t* row = frame->data() + y * frame->bytes_per_row();
//
// Memory the host already has is wrapped without a copy, with a function that releases it:
//
//   PixelBuffer::Wrap(width, height, kPixelFormat32BGRA, pitch, pixels, [pixels] { free(pixels);
//   });
//
// Any format code can be represented, so that code receiving a buffer can refuse its format;
// the GPU transfers (gpu_buffer_transfer.h) take 32-bit BGRA and RGBA.
//
// The pixels are shared, not synchronised: whoever writes them while others read must order
// that themselves. Reference counting itself is thread-safe.

#ifndef MEDIAPIPE_GPU_PIXEL_BUFFER_H_
#define MEDIAPIPE_GPU_PIXEL_BUFFER_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "absl/status/statusor.h"

namespace mediapipe {

// Four bytes per pixel: blue, green, red, alpha ('BGRA').
inline constexpr uint32_t kPixelFormat32BGRA = 0x42475241;
// Four bytes per pixel: red, green, blue, alpha ('RGBA').
inline constexpr uint32_t kPixelFormat32RGBA = 0x52474241;

class PixelBuffer {
 public:
  // A null reference: no pixels, every size 0. Only `operator bool` is meaningful.
  PixelBuffer() = default;

  // Allocates zeroed pixels with rows of width x 4 bytes. InvalidArgument unless `width` and
  // `height` are positive and `pixel_format` is kPixelFormat32BGRA or kPixelFormat32RGBA.
  static absl::StatusOr<PixelBuffer> Create(int width, int height, uint32_t pixel_format);

  // Wraps `data`, rows `bytes_per_row` apart, without copying; `release` (may be empty) runs
  // once, on the thread that drops the last reference. InvalidArgument, with `release` run at
  // once, for a null `data`, a non-positive size or `bytes_per_row`, or for the 32-bit formats
  // a `bytes_per_row` below width x 4.
  static absl::StatusOr<PixelBuffer> Wrap(int width, int height, uint32_t pixel_format,
                                          int bytes_per_row, uint8_t* data,
                                          std::function<void()> release);

  int width() const { return storage_ ? storage_->width : 0; }
  int height() const { return storage_ ? storage_->height : 0; }
  int bytes_per_row() const { return storage_ ? storage_->bytes_per_row : 0; }
  uint32_t pixel_format() const { return storage_ ? storage_->pixel_format : 0; }
  // Shared by every copy: writing through one is seen through all.
  uint8_t* data() const { return storage_ ? storage_->data : nullptr; }

  explicit operator bool() const { return storage_ != nullptr; }
  // The number of PixelBuffers referring to these pixels.
  long use_count() const { return storage_.use_count(); }

 private:
  // Built in place (never copied): its destructor releases the pixels.
  struct Storage {
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage() {
      if (release) release();
    }
    int width;
    int height;
    int bytes_per_row;
    uint32_t pixel_format;
    uint8_t* data;
    std::function<void()> release;
  };

  explicit PixelBuffer(std::shared_ptr<const Storage> storage) : storage_(std::move(storage)) {}

  std::shared_ptr<const Storage> storage_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_GPU_PIXEL_BUFFER_H_
