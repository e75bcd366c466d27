// File: image_frame.h
//
// ImageFrame: an image in CPU memory, rows top to bottom, channels interleaved.
//
//   ImageFrame frame(ImageFormat::SRGBA, 640, 480);  // 16-byte aligned rows
//   uint8_t* row = frame.MutablePixelData() + y * frame.WidthStep();
//
// A frame either owns its pixels or adopts a caller's buffer together with the function that
// frees it:
//
//   auto* pixels = new uint8_t[width * height * 4];
//   ImageFrame frame(ImageFormat::SRGBA, width, height, width * 4, pixels,
//                    [](uint8_t* p) { delete[] p; });
//
// ImageFrame is move-only; copying pixels is explicit (CopyFrom).

#ifndef MEDIAPIPE_FRAMEWORK_FORMATS_IMAGE_FRAME_H_
#define MEDIAPIPE_FRAMEWORK_FORMATS_IMAGE_FRAME_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "mediapipe/framework/formats/image_format.pb.h"

namespace mediapipe {

class ImageFrame {
 public:
  // Frees adopted pixel data; called once, with the pointer that was adopted.
  using Deleter = std::function<void(uint8_t*)>;

  // Row alignment of frames allocated without an explicit boundary.
  static constexpr uint32_t kDefaultAlignmentBoundary = 16;
  // The alignment glTexImage2D and glReadPixels assume (GL_UNPACK_ALIGNMENT and
  // GL_PACK_ALIGNMENT default to 4).
  static constexpr uint32_t kGlDefaultAlignmentBoundary = 4;

  // An empty frame: format UNKNOWN, no pixels.
  ImageFrame() = default;

  // Allocates uninitialised pixels whose start and rows are aligned to `alignment_boundary`
  // (a power of two). REQUIRES: width, height >= 0; a format with interleaved channels
  // (not YCBCR420P or YCBCR420P10). A frame of width or height 0 holds no pixels.
  ImageFrame(ImageFormat::Format format, int width, int height,
             uint32_t alignment_boundary = kDefaultAlignmentBoundary);

  // Adopts `pixel_data`, whose rows are `width_step` bytes apart; `deleter` frees it when the
  // frame is destroyed or reset. The values are taken as given: callers that hand the frame
  // on (for example to a GL upload) check them there.
  ImageFrame(ImageFormat::Format format, int width, int height, int width_step, uint8_t* pixel_data,
             Deleter deleter);

  ImageFrame(ImageFrame&& other) noexcept = default;
  ImageFrame& operator=(ImageFrame&& other) noexcept = default;
  ImageFrame(const ImageFrame&) = delete;
  ImageFrame& operator=(const ImageFrame&) = delete;

  // Replaces the contents with a newly allocated frame; same requirements as the constructor.
  void Reset(ImageFormat::Format format, int width, int height, uint32_t alignment_boundary);

  // Replaces the contents with adopted pixels; see the adopting constructor.
  void AdoptPixelData(ImageFormat::Format format, int width, int height, int width_step,
                      uint8_t* pixel_data, Deleter deleter);

  // Replaces the contents with a copy of `image_frame`, rows aligned to `alignment_boundary`.
  void CopyFrom(const ImageFrame& image_frame, uint32_t alignment_boundary);

  // Copies the pixels row by row into `buffer` without padding. `buffer_size` must be at least
  // PixelDataSizeStoredContiguously().
  void CopyToBuffer(uint8_t* buffer, int buffer_size) const;

  // Sets every byte of every row, padding included, to zero.
  void SetToZero();

  bool IsEmpty() const { return pixel_data_ == nullptr; }
  // True when no padding follows the rows.
  bool IsContiguous() const;
  // True when both the first pixel and every row start at a multiple of `alignment_boundary`.
  bool IsAligned(uint32_t alignment_boundary) const;

  ImageFormat::Format Format() const { return format_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Bytes from the start of one row to the start of the next.
  int WidthStep() const { return width_step_; }
  int NumberOfChannels() const { return NumberOfChannelsForFormat(format_); }
  // Bytes per channel value.
  int ChannelSize() const { return ChannelSizeForFormat(format_); }
  // Bytes per pixel.
  int ByteDepth() const { return ByteDepthForFormat(format_); }

  const uint8_t* PixelData() const { return pixel_data_.get(); }
  uint8_t* MutablePixelData() { return pixel_data_.get(); }
  // Height() * WidthStep().
  int PixelDataSize() const { return height_ * width_step_; }
  // Height() * Width() * ByteDepth().
  int PixelDataSizeStoredContiguously() const { return height_ * width_ * ByteDepth(); }

  // 0 for UNKNOWN and the planar formats, which ImageFrame does not hold.
  static int NumberOfChannelsForFormat(ImageFormat::Format format);
  static int ChannelSizeForFormat(ImageFormat::Format format);
  static int ByteDepthForFormat(ImageFormat::Format format);

 private:
  ImageFormat::Format format_ = ImageFormat::UNKNOWN;
  int width_ = 0;
  int height_ = 0;
  int width_step_ = 0;
  std::unique_ptr<uint8_t[], Deleter> pixel_data_{nullptr, [](uint8_t*) {}};
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_FORMATS_IMAGE_FRAME_H_
