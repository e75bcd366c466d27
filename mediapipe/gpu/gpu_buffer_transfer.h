// File: gpu_buffer_transfer.h
//
// Moving pixels between CPU memory and GpuBuffers: upload (CPU to a new GpuBuffer) and
// readback (a GpuBuffer to CPU memory), for raw pixel memory, ImageFrames and PixelBuffers.
//
//   MP_ASSIGN_OR_RETURN(GpuBuffer gpu, GpuBufferFromPixelBuffer(context, camera_frame));
//   ...
//   MP_ASSIGN_OR_RETURN(PixelBuffer out, PixelBufferFromGpuBuffer(result));
//
// Every function may be called on any thread: it does its GL work on the GL thread of the
// context (an upload's `context`, a readback's buffer's own context) and waits for it, or does
// it directly when already there. CPU rows run top to bottom; the first row is the texture's
// row at t = 0.
//
// Four-byte pixels only, BGRA or RGBA on either side: when the two orders differ the red and
// blue bytes are swapped on the way.

#ifndef MEDIAPIPE_GPU_GPU_BUFFER_TRANSFER_H_
#define MEDIAPIPE_GPU_GPU_BUFFER_TRANSFER_H_

#include <cstdint>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "mediapipe/framework/formats/image_frame.h"
#include "mediapipe/gpu/gl_context.h"
#include "mediapipe/gpu/gpu_buffer.h"
#include "mediapipe/gpu/gpu_buffer_format.h"
#include "mediapipe/gpu/pixel_buffer.h"

namespace mediapipe {

// Pixels in CPU memory: rows top to bottom, `bytes_per_row` apart, four bytes per pixel in
// the order `format` names (kBGRA32 or kRGBA32).
struct ConstCpuPixels {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int bytes_per_row = 0;
  GpuBufferFormat format = GpuBufferFormat::kUnknown;
};
struct CpuPixels {
  uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int bytes_per_row = 0;
  GpuBufferFormat format = GpuBufferFormat::kUnknown;
};

// Uploads `pixels` into a new GpuBuffer of `buffer_format` from the pool of `context`.
// InvalidArgument for null data, a size the context cannot hold, rows shorter than width x 4
// bytes, or a format other than kBGRA32 and kRGBA32.
absl::StatusOr<GpuBuffer> UploadToGpuBuffer(GlContext& context, const ConstCpuPixels& pixels,
                                            GpuBufferFormat buffer_format);

// Reads `buffer` into `pixels`, which must have the buffer's size. InvalidArgument for an
// empty buffer, null data, another size, short rows or an unsupported format.
absl::Status ReadGpuBuffer(const GpuBuffer& buffer, const CpuPixels& pixels);

// SRGBA uploads as kRGBA32, SBGRA as kBGRA32; other formats are InvalidArgument.
absl::StatusOr<GpuBuffer> GpuBufferFromImageFrame(GlContext& context, const ImageFrame& frame);

// Reads `buffer` into a new ImageFrame of `format` (SRGBA or SBGRA) with rows aligned to
// ImageFrame::kGlDefaultAlignmentBoundary.
absl::StatusOr<ImageFrame> ImageFrameFromGpuBuffer(const GpuBuffer& buffer,
                                                   ImageFormat::Format format);

// Uploads a BGRA or RGBA pixel buffer into a GpuBuffer of the same format; other pixel formats
// are InvalidArgument.
absl::StatusOr<GpuBuffer> GpuBufferFromPixelBuffer(GlContext& context,
                                                   const PixelBuffer& pixel_buffer);

// Reads `buffer` into a new pixel buffer of `pixel_format` (kPixelFormat32BGRA or
// kPixelFormat32RGBA).
absl::StatusOr<PixelBuffer> PixelBufferFromGpuBuffer(const GpuBuffer& buffer,
                                                     uint32_t pixel_format = kPixelFormat32BGRA);

}  // namespace mediapipe

#endif  // MEDIAPIPE_GPU_GPU_BUFFER_TRANSFER_H_
