// File: png/png_testing.cc
#include "png/png_testing.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "png/decode_png.h"

namespace nuvela::png_testing {
namespace {

// State that libpng callbacks reach; it lives outside the frame that calls setjmp, so a longjmp
// leaves it well defined.
struct LibpngSession {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const Bytes* input = nullptr;
  size_t read_pos = 0;
  Bytes* output = nullptr;
  std::vector<png_bytep> row_pointers;
  std::vector<png_color> palette;
  std::string error;
};

// Stores libpng's message in the session and longjmps back to the setjmp in ReadWithLibpng or
// WriteWithLibpng, which then return false. Control never comes back into libpng from here.
void OnError(png_structp png, png_const_charp message) {
  auto* s = static_cast<LibpngSession*>(png_get_error_ptr(png));
  s->error = message;
  png_longjmp(png, 1);
}
// Warnings are dropped, so they neither print nor fail a decode or encode.
void OnWarning(png_structp, png_const_charp) {}

void ReadFromMemory(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<LibpngSession*>(png_get_io_ptr(png));
  // The check is written as a subtraction so that read_pos + length cannot overflow. A short file
  // becomes a png_error, which reaches OnError, and the caller sees ok false with this message.
  if (s->input->size() - s->read_pos < length) png_error(png, "read past the end of the file");
  std::memcpy(data, s->input->data() + s->read_pos, length);
  s->read_pos += length;
}
void WriteToMemory(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<LibpngSession*>(png_get_io_ptr(png));
  s->output->insert(s->output->end(), data, data + length);
}
void Flush(png_structp) {}

// Copies the first `bits` bits of `src` to `dst` from bit `at`.
void CopyBits(const uint8_t* src, uint64_t bits, Bytes& dst, uint64_t at) {
  // Bits are numbered from the most significant bit of each byte, and set bits are ORed in, so
  // `dst` must start zeroed. For example, bit 0 set with at = 12 does dst[1] |= 0x08.
  for (uint64_t i = 0; i < bits; ++i, ++at) {
    if (src[i / 8] & (0x80 >> (i % 8))) dst[at / 8] |= 0x80 >> (at % 8);
  }
}

// Runs the read in a frame that holds no object with a destructor: libpng leaves it by longjmp.
bool ReadWithLibpng(LibpngSession* s, bool rgba, bool ignore_crc, LibpngResult* result) {
  // setjmp returns nonzero only when OnError longjmps back here.
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_read_fn(s->png, s, ReadFromMemory);
  // Both critical and ancillary chunks with a wrong CRC are used without any message.
  if (ignore_crc) png_set_crc_action(s->png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_read_info(s->png, s->info);
  result->width = png_get_image_width(s->png, s->info);
  result->height = png_get_image_height(s->png, s->info);
  const int bit_depth = png_get_bit_depth(s->png, s->info);
  const int channels = png_get_channels(s->png, s->info);
  // This order gives 8-bit RGBA for every colour type: palette, tRNS and low depths are expanded
  // first, then 16-bit samples are stripped, grey is made RGB, and a 0xFF filler is added after
  // images that have no alpha.
  if (rgba) {
    png_set_expand(s->png);
    png_set_strip_16(s->png);
    png_set_gray_to_rgb(s->png);
    png_set_add_alpha(s->png, 0xFF, PNG_FILLER_AFTER);
  }
  // Must come before png_read_update_info, so that png_read_image returns whole deinterlaced rows
  // for Adam7 files.
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  // The row size after the transforms; libpng pads each row to a whole byte.
  const size_t row_bytes = png_get_rowbytes(s->png, s->info);
  Bytes& rows = *s->output;
  rows.assign(row_bytes * result->height, 0);
  s->row_pointers.resize(result->height);
  for (uint32_t y = 0; y < result->height; ++y) s->row_pointers[y] = rows.data() + y * row_bytes;
  png_read_image(s->png, s->row_pointers.data());
  png_read_end(s->png, nullptr);
  if (!rgba) {
    // bit_depth and channels were read before any transform. In raw mode none is set, so they
    // still describe the rows libpng wrote.
    const uint64_t bits_per_row = uint64_t{result->width} * bit_depth * channels;
    // Rows are packed with no per-row padding. For example, width 3, 1-bit grey and height 2 give
    // 3 bits per row and one byte in all, and row 1 starts at bit 3.
    Bytes packed((bits_per_row * result->height + 7) / 8, 0);
    for (uint32_t y = 0; y < result->height; ++y) {
      CopyBits(rows.data() + y * row_bytes, bits_per_row, packed, y * bits_per_row);
    }
    rows.swap(packed);
  }
  return true;
}

LibpngResult LibpngDecode(const Bytes& png, bool rgba, bool ignore_crc) {
  LibpngResult result;
  LibpngSession s;
  s.input = &png;
  s.output = &result.pixels;
  // The session is both the error pointer and, via png_set_read_fn, the io pointer, so every
  // callback finds it.
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
  s.info = png_create_info_struct(s.png);
  result.ok = ReadWithLibpng(&s, rgba, ignore_crc, &result);
  png_destroy_read_struct(&s.png, &s.info, nullptr);
  // Pixels from a read that failed partway are cleared, so a failure never returns rows.
  if (!result.ok) {
    result.error = s.error;
    result.pixels.clear();
  }
  return result;
}

bool WriteWithLibpng(LibpngSession* s, const LibpngImage& image) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_write_fn(s->png, s, WriteToMemory, Flush);
  png_set_compression_level(s->png, image.compression_level);
  png_set_IHDR(s->png, s->info, image.width, image.height, image.bit_depth, image.color_type,
               image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!image.palette.empty()) {
    // Each entry takes 3 bytes; 1 or 2 trailing bytes make no entry.
    s->palette.resize(image.palette.size() / 3);
    for (size_t i = 0; i < s->palette.size(); ++i) {
      s->palette[i] = {image.palette[3 * i], image.palette[3 * i + 1], image.palette[3 * i + 2]};
    }
    png_set_PLTE(s->png, s->info, s->palette.data(), static_cast<int>(s->palette.size()));
  }
  if (!image.trns.empty()) {
    // Only palette alpha is set; the nullptr leaves tRNS without a single transparent colour.
    png_set_tRNS(s->png, s->info, image.trns.data(), static_cast<int>(image.trns.size()), nullptr);
  }
  png_write_info(s->png, s->info);
  // Channels come from the IHDR just written. For example, width 5, depth 4 and a palette (1
  // channel) give (20 + 7) / 8 = 3 bytes, matching the layout LibpngImage documents.
  const size_t row_bytes =
      (size_t{image.width} * image.bit_depth * png_get_channels(s->png, s->info) + 7) / 8;
  s->row_pointers.resize(image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    // libpng's row-pointer type is non-const, so the const image rows are cast.
    s->row_pointers[y] = const_cast<png_bytep>(image.rows.data() + y * row_bytes);
  }
  // With Adam7 set, this makes png_write_image produce the passes from whole rows.
  png_set_interlace_handling(s->png);
  png_write_image(s->png, s->row_pointers.data());
  png_write_end(s->png, nullptr);
  return true;
}

}  // namespace

Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

LibpngResult LibpngDecodeRgba(const Bytes& png, bool ignore_crc) {
  return LibpngDecode(png, /*rgba=*/true, ignore_crc);
}
LibpngResult LibpngDecodeRaw(const Bytes& png, bool ignore_crc) {
  return LibpngDecode(png, /*rgba=*/false, ignore_crc);
}

Bytes LibpngEncode(const LibpngImage& image) {
  Bytes out;
  LibpngSession s;
  s.output = &out;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
  s.info = png_create_info_struct(s.png);
  const bool ok = WriteWithLibpng(&s, image);
  png_destroy_write_struct(&s.png, &s.info);
  if (!ok) out.clear();
  return out;
}

Decoded DecodeExact(const Bytes& png, bool convert_to_rgba) {
  std::unique_ptr<uint8_t[]> copy;
  if (!png.empty()) {
    // An empty input passes a null pointer with size 0.
    copy.reset(new uint8_t[png.size()]);
    std::memcpy(copy.get(), png.data(), png.size());
  }
  Decoded d;
  d.result = decodePNG(d.pixels, d.width, d.height, copy.get(), png.size(), convert_to_rgba);
  return d;
}

void AppendChunk(Bytes& png, const Chunk& chunk) {
  // The length is written big-endian and truncated to 32 bits.
  const uint32_t length = static_cast<uint32_t>(chunk.data.size());
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(length >> shift));
  const size_t type_at = png.size();
  png.insert(png.end(), chunk.type.begin(), chunk.type.end());
  png.insert(png.end(), chunk.data.begin(), chunk.data.end());
  // The CRC covers the type and data but not the length, as PNG requires.
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, png.data() + type_at, static_cast<uInt>(png.size() - type_at)));
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(crc >> shift));
}

Bytes AssemblePng(const std::vector<Chunk>& chunks) {
  Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
  for (const Chunk& c : chunks) AppendChunk(png, c);
  return png;
}

Chunk Ihdr(uint32_t width, uint32_t height, int bit_depth, int color_type, int interlace) {
  Bytes d;
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) d.push_back(static_cast<uint8_t>(v >> shift));
  }
  // After width and height come depth, colour type, compression 0, filter 0 and interlace.
  d.insert(d.end(), {static_cast<uint8_t>(bit_depth), static_cast<uint8_t>(color_type), 0, 0,
                     static_cast<uint8_t>(interlace)});
  return {"IHDR", d};
}

Bytes SimplePng(const Chunk& ihdr, const Bytes& zlib_data) {
  return AssemblePng({ihdr, {"IDAT", zlib_data}, {"IEND", {}}});
}

Bytes ZlibCompress(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  // On return, `size` holds the compressed length, so the resize trims the compressBound slack.
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

Bytes ZlibStored(const Bytes& data, size_t block_size) {
  Bytes deflate;
  size_t pos = 0;
  // do-while, so empty data still gives one final stored block of length 0. With the default size,
  // 70000 bytes become blocks of 65535 and 4465.
  do {
    const size_t n = std::min(block_size, data.size() - pos);
    const bool final_block = pos + n == data.size();
    deflate.push_back(final_block ? 1 : 0);  // BFINAL, BTYPE 00, then padding to the byte
    // LEN and then NLEN, its one's complement, both little-endian.
    deflate.insert(deflate.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                   static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)});
    deflate.insert(deflate.end(), data.begin() + pos, data.begin() + pos + n);
    pos += n;
  } while (pos < data.size());
  return ZlibWrap(deflate, data);
}

Bytes ZlibWrap(const Bytes& deflate_data, const Bytes& adler_of, bool with_adler) {
  Bytes out;
  out.reserve(deflate_data.size() + 6);
  out.push_back(0x78);  // deflate, 32K window; 0x7801 is a multiple of 31
  out.push_back(0x01);
  out.insert(out.end(), deflate_data.begin(), deflate_data.end());
  if (with_adler) {
    const uint32_t a = static_cast<uint32_t>(
        adler32(adler32(0, nullptr, 0), adler_of.data(), static_cast<uInt>(adler_of.size())));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(a >> shift));
  }
  return out;
}

Bytes Unfiltered(const Bytes& rows, size_t row_bytes) {
  Bytes out;
  for (size_t pos = 0; pos < rows.size(); pos += row_bytes) {
    // Each row is prefixed with filter type 0; `rows` is taken row_bytes at a time.
    out.push_back(0);
    out.insert(out.end(), rows.begin() + pos, rows.begin() + pos + row_bytes);
  }
  return out;
}

BitWriter& BitWriter::Bits(uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    // A new zero byte is opened when no byte is open; bits fill it from its least significant end.
    // For example, Bits(5, 3) on a new writer gives 0x05.
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() |= ((value >> i) & 1) << used_;
    used_ = (used_ + 1) % 8;
  }
  return *this;
}

BitWriter& BitWriter::Code(uint32_t code, int length) {
  // Feeds the code from its top bit down, one bit at a time.
  for (int i = length - 1; i >= 0; --i) Bits((code >> i) & 1, 1);
  return *this;
}

BitWriter& BitWriter::Align() {
  // Only closes the open byte: its unused high bits are already zero, and the next bit opens a new
  // byte.
  used_ = 0;
  return *this;
}

Bytes BitWriter::Finish() {
  Align();
  // Returns a copy; further writes continue the same stream.
  return bytes_;
}

BitWriter& BitWriter::FixedSymbol(int symbol) {
  // The fixed code of RFC 1951 3.2.6 has 8-bit codes from 0x30 for 0..143, 9-bit codes from 0x190
  // for 144..255, 7-bit codes from 0 for 256..279 and 8-bit codes from 0xC0 for 280..287. For
  // example, 256 is seven zero bits and 65 is 0x71.
  if (symbol < 144) return Code(0x30 + symbol, 8);
  if (symbol < 256) return Code(0x190 + symbol - 144, 9);
  if (symbol < 280) return Code(symbol - 256, 7);
  return Code(0xC0 + symbol - 280, 8);
}

}  // namespace nuvela::png_testing
