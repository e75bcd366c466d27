#include "tools/image_testing.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <cstddef>
#include <cstdio>
#include <memory>

namespace nuvela::tools::image_testing {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Compresses rows of `components` bytes per pixel in `color_space`; `exif` (may be empty) goes
// into an APP1 segment. libjpeg's default error handler ends the test binary on an error.
bool WriteJpeg(const uint8_t* pixels, int width, int height, int bytes_per_row, int components,
               J_COLOR_SPACE color_space, const std::vector<uint8_t>& exif,
               const std::string& path) {
  File file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file.get());
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = color_space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  if (!exif.empty()) {
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(pixels) + size_t{cinfo.next_scanline} * bytes_per_row;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

bool WriteJpegWithOrientation(const mediapipe::PixelBuffer& image, const std::string& path,
                              int orientation, bool big_endian) {
  auto u16 = [big_endian](std::vector<uint8_t>& out, int v) {
    const uint8_t hi = static_cast<uint8_t>(v >> 8), lo = static_cast<uint8_t>(v);
    out.insert(out.end(), big_endian ? std::initializer_list<uint8_t>{hi, lo}
                                     : std::initializer_list<uint8_t>{lo, hi});
  };
  auto u32 = [&u16, big_endian](std::vector<uint8_t>& out, uint32_t v) {
    u16(out, big_endian ? v >> 16 : v & 0xFFFF);
    u16(out, big_endian ? v & 0xFFFF : v >> 16);
  };
  std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
  exif.insert(exif.end(), big_endian ? std::initializer_list<uint8_t>{'M', 'M'}
                                     : std::initializer_list<uint8_t>{'I', 'I'});
  u16(exif, 42);
  u32(exif, 8);  // the first directory follows the header
  u16(exif, 2);  // two entries: a resolution-unit tag first, then the orientation
  for (const int tag : {0x0128, 0x0112}) {
    u16(exif, tag);
    u16(exif, 3);  // SHORT
    u32(exif, 1);
    u16(exif, tag == 0x0112 ? orientation : 2);
    u16(exif, 0);
  }
  u32(exif, 0);  // no next directory
  return WriteJpeg(image.data(), image.width(), image.height(), image.bytes_per_row(), 4,
                   JCS_EXT_BGRA, exif, path);
}

bool WriteCmykJpeg(const std::vector<uint8_t>& inverted_cmyk, int width, int height,
                   const std::string& path) {
  return WriteJpeg(inverted_cmyk.data(), width, height, width * 4, 4, JCS_CMYK, {}, path);
}

}  // namespace nuvela::tools::image_testing
