/*
 * Implements uploads and readbacks of four-byte pixels. The public functions validate the CPU
 * layout and map ImageFrame or PixelBuffer formats to a GpuBufferFormat, then run the GL work
 * through the context's Run. Both directions go through a tightly packed staging copy when rows
 * are padded or when the CPU byte order differs from the GL format's; CopyRows changes the stride
 * and swaps red and blue. Uploads allocate from the context's pool with GlTextureBuffer::Create.
 * Readbacks attach the texture to the context's scratch framebuffer and call glReadPixels.
 */
#include "mediapipe/gpu/gpu_buffer_transfer.h"

#include <cstring>
#include <vector>

#include "absl/strings/str_cat.h"
#include "mediapipe/gpu/gl_status.h"
#include "mediapipe/gpu/gl_texture_buffer.h"

namespace mediapipe {
namespace {

constexpr int kBytesPerPixel = 4;

bool IsFourByteFormat(GpuBufferFormat format) {
  return format == GpuBufferFormat::kBGRA32 || format == GpuBufferFormat::kRGBA32;
}

// Shared by uploads and readbacks. It rejects null data, formats other than BGRA and RGBA, zero or
// negative sizes, and rows shorter than width x 4 bytes.
absl::Status CheckLayout(const void* data, int width, int height, int bytes_per_row,
                         GpuBufferFormat format) {
  if (data == nullptr) return absl::InvalidArgumentError("Pixel data is null.");
  if (!IsFourByteFormat(format)) {
    return absl::InvalidArgumentError(absl::StrCat("Unsupported pixel layout 0x",
                                                   absl::Hex(static_cast<uint32_t>(format)),
                                                   "; expected BGRA or RGBA."));
  }
  // The first bound keeps width * 4 within int for the stride comparison. For width 4, rows need
  // at least 16 bytes: a stride of 15 fails, and 20 passes with padding.
  if (width <= 0 || height <= 0 || width > INT32_MAX / kBytesPerPixel ||
      bytes_per_row < width * kBytesPerPixel) {
    return absl::InvalidArgumentError(absl::StrCat("Invalid pixel layout: ", width, "x", height,
                                                   " with ", bytes_per_row, " bytes per row."));
  }
  return absl::OkStatus();
}

// Copies rows of four-byte pixels between strides, swapping bytes 0 and 2 of each pixel when
// `swap_red_blue` (BGRA <-> RGBA).
void CopyRows(const uint8_t* src, int src_bytes_per_row, uint8_t* dst, int dst_bytes_per_row,
              int width, int height, bool swap_red_blue) {
  for (int y = 0; y < height; ++y) {
    // Offsets are computed in size_t so that y times a large stride does not overflow int.
    const uint8_t* s = src + static_cast<size_t>(y) * src_bytes_per_row;
    uint8_t* d = dst + static_cast<size_t>(y) * dst_bytes_per_row;
    if (!swap_red_blue) {
      // Copies only the pixel bytes and leaves any destination padding untouched.
      std::memcpy(d, s, static_cast<size_t>(width) * kBytesPerPixel);
      continue;
    }
    for (int x = 0; x < width; ++x, s += kBytesPerPixel, d += kBytesPerPixel) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = s[3];
    }
  }
}

// The CPU byte order that glTexImage2D or glReadPixels uses for `gl_format`.
GpuBufferFormat LayoutOfGlFormat(GLenum gl_format) {
  // Anything but GL_BGRA_EXT counts as RGBA order, which covers the GL_RGBA formats this code
  // uses.
  return gl_format == GL_BGRA_EXT ? GpuBufferFormat::kBGRA32 : GpuBufferFormat::kRGBA32;
}

absl::StatusOr<GpuBuffer> UploadOnGlThread(GlContext& context, const ConstCpuPixels& pixels,
                                           GpuBufferFormat buffer_format) {
  absl::StatusOr<std::shared_ptr<GlTextureBuffer>> texture =
      GlTextureBuffer::Create(context, pixels.width, pixels.height, buffer_format);
  if (!texture.ok()) return texture.status();
  const GlTextureInfo& info = (*texture)->info();

  // ES 2.0 has no GL_UNPACK_ROW_LENGTH: padded rows, like a differing byte order, go through a
  // tightly packed copy.
  const int packed_bytes_per_row = pixels.width * kBytesPerPixel;
  // Example: a kBGRA32 buffer on a context without BGRA textures gets GL_RGBA storage, so BGRA
  // pixels must have red and blue swapped. On a context with BGRA textures, no swap is needed.
  const bool swap = LayoutOfGlFormat(info.gl_format) != pixels.format;
  const uint8_t* upload = pixels.data;
  std::vector<uint8_t> staging;
  // Tightly packed pixels in the same order upload straight from the caller's memory.
  if (swap || pixels.bytes_per_row != packed_bytes_per_row) {
    staging.resize(static_cast<size_t>(packed_bytes_per_row) * pixels.height);
    CopyRows(pixels.data, pixels.bytes_per_row, staging.data(), packed_bytes_per_row, pixels.width,
             pixels.height, swap);
    upload = staging.data();
  }
  // Rows of four-byte pixels always start on a 4-byte boundary.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, (*texture)->name());
  // Writes into storage that Create already gave the texture; a pooled texture has that storage
  // from its earlier use.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pixels.width, pixels.height, info.gl_format, info.gl_type,
                  upload);
  glBindTexture(GL_TEXTURE_2D, 0);
  // An error return here drops `texture`, whose destructor hands the texture to the context for
  // reuse.
  if (absl::Status status = GlErrorToStatus("Uploading pixels"); !status.ok()) return status;
  return GpuBuffer(*std::move(texture));
}

absl::Status ReadOnGlThread(const GlTextureBuffer& texture, const CpuPixels& pixels) {
  GlContext& context = texture.context();
  // The texture is read through a framebuffer attachment, so the context's scratch framebuffer is
  // borrowed for the read.
  glBindFramebuffer(GL_FRAMEBUFFER, context.scratch_framebuffer());
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture.target(), texture.name(), 0);
  absl::Status status;
  const GLenum framebuffer_status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (framebuffer_status == GL_FRAMEBUFFER_COMPLETE) {
    // GL_RGBA is always readable; GL_BGRA_EXT only with GL_EXT_read_format_bgra.
    const GLenum read_format =
        pixels.format == GpuBufferFormat::kBGRA32 && context.SupportsBgraReadback() ? GL_BGRA_EXT
                                                                                    : GL_RGBA;
    const int packed_bytes_per_row = pixels.width * kBytesPerPixel;
    const bool swap = LayoutOfGlFormat(read_format) != pixels.format;
    // Example: RGBA pixels of width 10 with 40-byte rows are read straight into the caller's
    // memory. 48-byte rows, or a BGRA request without BGRA readback, go through staging.
    const bool direct = !swap && pixels.bytes_per_row == packed_bytes_per_row;
    std::vector<uint8_t> staging;
    if (!direct) staging.resize(static_cast<size_t>(packed_bytes_per_row) * pixels.height);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, pixels.width, pixels.height, read_format, GL_UNSIGNED_BYTE,
                 direct ? pixels.data : staging.data());
    if (!direct) {
      CopyRows(staging.data(), packed_bytes_per_row, pixels.data, pixels.bytes_per_row,
               pixels.width, pixels.height, swap);
    }
    status = GlErrorToStatus("Reading pixels");
  } else {
    status = absl::InternalError(absl::StrCat(
        "A texture of GpuBufferFormat 0x", absl::Hex(static_cast<uint32_t>(texture.format())),
        " is not readable: framebuffer status 0x", absl::Hex(framebuffer_status), "."));
  }
  // The texture is detached and the framebuffer unbound on both paths, so the scratch framebuffer
  // keeps no reference to this texture.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture.target(), 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return status;
}

absl::StatusOr<GpuBufferFormat> LayoutOfImageFormat(ImageFormat::Format format) {
  switch (format) {
    case ImageFormat::SRGBA:
      return GpuBufferFormat::kRGBA32;
    case ImageFormat::SBGRA:
      return GpuBufferFormat::kBGRA32;
    default:
      return absl::InvalidArgumentError(
          absl::StrCat("ImageFrame format ", ImageFormat::Format_Name(format),
                       " has no GPU transfer; expected SRGBA or SBGRA."));
  }
}

absl::StatusOr<GpuBufferFormat> LayoutOfPixelFormat(uint32_t pixel_format) {
  if (pixel_format == kPixelFormat32BGRA) return GpuBufferFormat::kBGRA32;
  if (pixel_format == kPixelFormat32RGBA) return GpuBufferFormat::kRGBA32;
  return absl::InvalidArgumentError(absl::StrCat("Pixel format 0x", absl::Hex(pixel_format),
                                                 " has no GPU transfer; expected BGRA or RGBA."));
}

}  // namespace

absl::StatusOr<GpuBuffer> UploadToGpuBuffer(GlContext& context, const ConstCpuPixels& pixels,
                                            GpuBufferFormat buffer_format) {
  // Checked on the calling thread before any GL work is queued.
  if (absl::Status status = CheckLayout(pixels.data, pixels.width, pixels.height,
                                        pixels.bytes_per_row, pixels.format);
      !status.ok()) {
    return status;
  }
  absl::StatusOr<GpuBuffer> buffer;
  // Returning the upload's status makes Run report it, while `buffer` carries the result out of
  // the lambda.
  absl::Status status = context.Run([&]() -> absl::Status {
    buffer = UploadOnGlThread(context, pixels, buffer_format);
    return buffer.status();
  });
  if (!status.ok()) return status;
  return buffer;
}

absl::Status ReadGpuBuffer(const GpuBuffer& buffer, const CpuPixels& pixels) {
  if (!buffer) return absl::InvalidArgumentError("Cannot read an empty GpuBuffer.");
  if (absl::Status status = CheckLayout(pixels.data, pixels.width, pixels.height,
                                        pixels.bytes_per_row, pixels.format);
      !status.ok()) {
    return status;
  }
  // ReadOnGlThread reads exactly pixels.width x pixels.height from the origin, so a different size
  // is refused here.
  if (pixels.width != buffer.width() || pixels.height != buffer.height()) {
    return absl::InvalidArgumentError(absl::StrCat("Cannot read a ", buffer.width(), "x",
                                                   buffer.height(), " GpuBuffer into ",
                                                   pixels.width, "x", pixels.height, " pixels."));
  }
  // The caller's `buffer` keeps the texture alive while Run waits for the read.
  const GlTextureBuffer& texture = *buffer.GetGlTextureBufferSharedPtr();
  // The read runs in the buffer's own context, whose thread is the one that may use its texture.
  return texture.context().Run([&] { return ReadOnGlThread(texture, pixels); });
}

absl::StatusOr<GpuBuffer> GpuBufferFromImageFrame(GlContext& context, const ImageFrame& frame) {
  absl::StatusOr<GpuBufferFormat> layout = LayoutOfImageFormat(frame.Format());
  if (!layout.ok()) return layout.status();
  // The frame's layout serves as both the CPU byte order and the buffer format. Red and blue are
  // swapped only when the frame is SBGRA and the context lacks BGRA textures.
  return UploadToGpuBuffer(
      context, {frame.PixelData(), frame.Width(), frame.Height(), frame.WidthStep(), *layout},
      *layout);
}

absl::StatusOr<ImageFrame> ImageFrameFromGpuBuffer(const GpuBuffer& buffer,
                                                   ImageFormat::Format format) {
  absl::StatusOr<GpuBufferFormat> layout = LayoutOfImageFormat(format);
  if (!layout.ok()) return layout.status();
  // The format is checked first, so an empty buffer with a bad format reports the format.
  if (!buffer) return absl::InvalidArgumentError("Cannot read an empty GpuBuffer.");
  // The frame takes the buffer's size, which ReadGpuBuffer requires.
  ImageFrame frame(format, buffer.width(), buffer.height(),
                   ImageFrame::kGlDefaultAlignmentBoundary);
  absl::Status status = ReadGpuBuffer(buffer, {frame.MutablePixelData(), frame.Width(),
                                               frame.Height(), frame.WidthStep(), *layout});
  if (!status.ok()) return status;
  return frame;
}

absl::StatusOr<GpuBuffer> GpuBufferFromPixelBuffer(GlContext& context,
                                                   const PixelBuffer& pixel_buffer) {
  // A null buffer is refused before its pixel format is read.
  if (!pixel_buffer) return absl::InvalidArgumentError("Cannot upload a null pixel buffer.");
  absl::StatusOr<GpuBufferFormat> layout = LayoutOfPixelFormat(pixel_buffer.pixel_format());
  if (!layout.ok()) return layout.status();
  return UploadToGpuBuffer(context,
                           {pixel_buffer.data(), pixel_buffer.width(), pixel_buffer.height(),
                            pixel_buffer.bytes_per_row(), *layout},
                           *layout);
}

absl::StatusOr<PixelBuffer> PixelBufferFromGpuBuffer(const GpuBuffer& buffer,
                                                     uint32_t pixel_format) {
  absl::StatusOr<GpuBufferFormat> layout = LayoutOfPixelFormat(pixel_format);
  if (!layout.ok()) return layout.status();
  if (!buffer) return absl::InvalidArgumentError("Cannot read an empty GpuBuffer.");
  // Not zeroed, unlike PixelBuffer::Create: the readback writes every byte.
  const int bytes_per_row = buffer.width() * 4;
  auto* data = new uint8_t[static_cast<size_t>(bytes_per_row) * buffer.height()];
  // `data` is handed to the pixel buffer along with a deleter that frees it with delete[].
  absl::StatusOr<PixelBuffer> pixel_buffer =
      PixelBuffer::Wrap(buffer.width(), buffer.height(), pixel_format, bytes_per_row, data,
                        [data] { delete[] data; });
  if (!pixel_buffer.ok()) return pixel_buffer.status();
  absl::Status status =
      ReadGpuBuffer(buffer, {pixel_buffer->data(), pixel_buffer->width(), pixel_buffer->height(),
                             pixel_buffer->bytes_per_row(), *layout});
  if (!status.ok()) return status;
  return pixel_buffer;
}

}  // namespace mediapipe
