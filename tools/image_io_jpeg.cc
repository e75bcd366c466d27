#include "tools/image_io_jpeg.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include "absl/strings/str_cat.h"
#include "tools/image_io.h"
#include "tools/image_orientation.h"

namespace nuvela::tools {
namespace {

// libjpeg's error manager with a jump target and the text of the fatal error.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
};

[[noreturn]] void ExitWithError(j_common_ptr cinfo) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings stay quiet, except the end of data arriving too soon: a truncated file is an error
// here, where libjpeg would hand out an image whose lower part is grey.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) ExitWithError(cinfo);
}

void InstallErrors(JpegErrors& errors, j_common_ptr cinfo) {
  cinfo->err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = ExitWithError;
  errors.manager.emit_message = EmitMessage;
}

J_COLOR_SPACE ColorSpaceOf(uint32_t pixel_format) {
  return pixel_format == mediapipe::kPixelFormat32RGBA ? JCS_EXT_RGBA : JCS_EXT_BGRA;
}

// Owns one decompression. Each step that may jump sets its own target, so no C++ object with a
// destructor is ever skipped by a jump.
class JpegReader {
 public:
  JpegReader() { InstallErrors(errors_, reinterpret_cast<j_common_ptr>(&cinfo_)); }
  ~JpegReader() { jpeg_destroy_decompress(&cinfo_); }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  bool ReadHeader(const uint8_t* data, size_t size) {
    if (setjmp(errors_.jump)) return false;
    jpeg_create_decompress(&cinfo_);
    jpeg_mem_src(&cinfo_, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xFFFF);  // EXIF, for the orientation
    jpeg_read_header(&cinfo_, TRUE);
    // The saved markers live until the decompression finishes: the orientation is read now.
    for (jpeg_saved_marker_ptr m = cinfo_.marker_list; m != nullptr; m = m->next) {
      if (m->marker == JPEG_APP0 + 1 && orientation_ == 1) {
        orientation_ = ExifOrientation(m->data, m->data_length);
      }
    }
    return true;
  }

  // The EXIF orientation of the file (1 when it has none). REQUIRES: ReadHeader succeeded.
  int orientation() const { return orientation_; }

  bool ReadPixels(J_COLOR_SPACE color_space, uint8_t* pixels, int bytes_per_row) {
    if (setjmp(errors_.jump)) return false;
    // libjpeg converts no CMYK to RGB: such files are read as CMYK and converted by the caller.
    cinfo_.out_color_space = is_cmyk() ? JCS_CMYK : color_space;
    jpeg_start_decompress(&cinfo_);
    while (cinfo_.output_scanline < cinfo_.output_height) {
      JSAMPROW row = pixels + static_cast<size_t>(cinfo_.output_scanline) * bytes_per_row;
      jpeg_read_scanlines(&cinfo_, &row, 1);
    }
    jpeg_finish_decompress(&cinfo_);
    return true;
  }

  // CMYK (or YCCK, which libjpeg turns into CMYK) in the file.
  bool is_cmyk() const {
    return cinfo_.jpeg_color_space == JCS_CMYK || cinfo_.jpeg_color_space == JCS_YCCK;
  }
  // Adobe's CMYK files store the inks inverted (255: no ink), as Photoshop writes them.
  bool inverted_cmyk() const { return cinfo_.saw_Adobe_marker; }
  int width() const { return static_cast<int>(cinfo_.image_width); }
  int height() const { return static_cast<int>(cinfo_.image_height); }
  const char* error() const { return errors_.message; }

 private:
  jpeg_decompress_struct cinfo_{};  // zeroed, so that destroying it before creation is harmless
  JpegErrors errors_;
  int orientation_ = 1;
};

// Owns one compression, with the same rule for jumps as JpegReader.
class JpegWriter {
 public:
  JpegWriter() { InstallErrors(errors_, reinterpret_cast<j_common_ptr>(&cinfo_)); }
  ~JpegWriter() { jpeg_destroy_compress(&cinfo_); }
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

  bool Write(const mediapipe::PixelBuffer& image, int quality, std::FILE* file) {
    if (setjmp(errors_.jump)) return false;
    jpeg_create_compress(&cinfo_);
    jpeg_stdio_dest(&cinfo_, file);
    cinfo_.image_width = image.width();
    cinfo_.image_height = image.height();
    cinfo_.input_components = 4;
    cinfo_.in_color_space = ColorSpaceOf(image.pixel_format());
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, quality, TRUE);
    jpeg_start_compress(&cinfo_, TRUE);
    while (cinfo_.next_scanline < cinfo_.image_height) {
      JSAMPROW row =
          image.data() + static_cast<size_t>(cinfo_.next_scanline) * image.bytes_per_row();
      jpeg_write_scanlines(&cinfo_, &row, 1);
    }
    jpeg_finish_compress(&cinfo_);
    return true;
  }

  const char* error() const { return errors_.message; }

 private:
  jpeg_compress_struct cinfo_{};
  JpegErrors errors_;
};

// Turns the CMYK pixels ReadPixels left in `image` into RGB with alpha 255, in place.
void CmykToRgb(bool inverted, mediapipe::PixelBuffer& image) {
  const bool bgra = image.pixel_format() == mediapipe::kPixelFormat32BGRA;
  for (int y = 0; y < image.height(); ++y) {
    uint8_t* p = image.data() + static_cast<size_t>(y) * image.bytes_per_row();
    for (int x = 0; x < image.width(); ++x, p += 4) {
      const int k = inverted ? p[3] : 255 - p[3];
      uint8_t rgb[3];
      for (int c = 0; c < 3; ++c) rgb[c] = ((inverted ? p[c] : 255 - p[c]) * k + 127) / 255;
      p[0] = rgb[bgra ? 2 : 0];
      p[1] = rgb[1];
      p[2] = rgb[bgra ? 0 : 2];
      p[3] = 255;
    }
  }
}

}  // namespace

bool LooksLikeJpeg(const uint8_t* data, size_t size) {
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

absl::StatusOr<mediapipe::PixelBuffer> DecodeJpeg(const uint8_t* data, size_t size,
                                                  const std::string& name, uint32_t pixel_format) {
  JpegReader reader;
  if (!reader.ReadHeader(data, size)) {
    return absl::InvalidArgumentError(absl::StrCat(name, ": corrupt JPEG: ", reader.error()));
  }
  if (absl::Status size_ok = CheckImageSize(reader.width(), reader.height(), name); !size_ok.ok()) {
    return size_ok;
  }
  absl::StatusOr<mediapipe::PixelBuffer> image =
      mediapipe::PixelBuffer::Create(reader.width(), reader.height(), pixel_format);
  if (!image.ok()) return image.status();
  if (!reader.ReadPixels(ColorSpaceOf(pixel_format), image->data(), image->bytes_per_row())) {
    return absl::InvalidArgumentError(absl::StrCat(name, ": corrupt JPEG: ", reader.error()));
  }
  if (reader.is_cmyk()) CmykToRgb(reader.inverted_cmyk(), *image);
  return Reorient(*image, reader.orientation());
}

absl::Status EncodeJpeg(const mediapipe::PixelBuffer& image, int quality, std::FILE* file,
                        const std::string& name) {
  JpegWriter writer;
  if (!writer.Write(image, quality, file)) {
    return absl::InternalError(absl::StrCat(name, ": cannot write JPEG: ", writer.error()));
  }
  return absl::OkStatus();
}

}  // namespace nuvela::tools
