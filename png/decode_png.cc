// File: png/decode_png.cc
//
// decodePNG in the order of its checks: input and header, chunk walk, zlib and inflate
// (inflate.cc), sizes, unfiltering with Adam7 placement, conversion to RGBA.
#include "png/decode_png.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "png/inflate.h"

namespace nuvela {
namespace {

using u128 = unsigned __int128;  // exact size arithmetic: w * h * bits fits in 70 bits

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr size_t kMinFileSize = 29;  // signature, IHDR length and type, the 13 header bytes
constexpr size_t kFirstChunkAfterHeader = 33;  // ... and the header chunk's CRC
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr size_t kMaxPaletteEntries = 256;

uint32_t ReadBigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t ReadBigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 0;
  uint8_t color_type = 0;
  uint8_t compression_method = 0;
  uint8_t filter_method = 0;
  uint8_t interlace_method = 0;

  // REQUIRES: CheckHeader accepted the header.
  unsigned BitsPerPixel() const {
    static constexpr unsigned kSamples[7] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
    return bit_depth * kSamples[color_type];
  }
};

int CheckHeader(const Header& h) {
  if (h.compression_method != 0) return kPngBadCompressionMethod;
  if (h.filter_method != 0) return kPngBadFilterMethod;
  if (h.interlace_method > 1) return kPngBadInterlaceMethod;
  const unsigned d = h.bit_depth;
  const bool eight_or_sixteen = d == 8 || d == 16;
  switch (h.color_type) {
    case 0:
      return d == 1 || d == 2 || d == 4 || eight_or_sixteen ? kPngOk : kPngBadBitDepth;
    case 3:
      return d == 1 || d == 2 || d == 4 || d == 8 ? kPngOk : kPngBadBitDepth;
    case 2:
    case 4:
    case 6:
      return eight_or_sixteen ? kPngOk : kPngBadBitDepth;
    default:
      return kPngBadColorType;
  }
}

// What the chunk walk keeps besides the header.
struct Chunks {
  std::vector<uint8_t> palette;  // 4 bytes (R, G, B, A) per entry
  bool has_key = false;          // tRNS colour key; greyscale keeps the grey key in all three
  uint16_t key_red = 0, key_green = 0, key_blue = 0;
  // The concatenated IDAT data: a single IDAT stays in the input; more are joined in `joined`.
  const uint8_t* idat = nullptr;
  size_t idat_size = 0;
  size_t idat_chunks = 0;
  std::vector<uint8_t> joined;

  void AppendIdat(const uint8_t* data, size_t size) {
    if (++idat_chunks == 1) {
      idat = data;
      idat_size = size;
      return;
    }
    if (idat_chunks == 2) joined.assign(idat, idat + idat_size);
    joined.insert(joined.end(), data, data + size);
    idat = joined.data();
    idat_size = joined.size();
  }
  size_t palette_entries() const { return palette.size() / 4; }
};

int ReadTrns(const Header& h, const uint8_t* data, uint32_t length, Chunks& c) {
  switch (h.color_type) {
    case 3:
      if (length > c.palette_entries()) return kPngTrnsTooLong;
      for (uint32_t i = 0; i < length; ++i) c.palette[4 * i + 3] = data[i];
      return kPngOk;
    case 0:
      if (length != 2) return kPngTrnsBadGreyKey;
      c.has_key = true;
      c.key_red = c.key_green = c.key_blue = ReadBigEndian16(data);
      return kPngOk;
    case 2:
      if (length != 6) return kPngTrnsBadColorKey;
      c.has_key = true;
      c.key_red = ReadBigEndian16(data);
      c.key_green = ReadBigEndian16(data + 2);
      c.key_blue = ReadBigEndian16(data + 4);
      return kPngOk;
    default:
      return kPngTrnsWithAlpha;
  }
}

// Walks the chunks after the header up to IEND. CRCs are not read.
int WalkChunks(const uint8_t* in, size_t size, const Header& h, Chunks& c) {
  size_t pos = kFirstChunkAfterHeader;
  for (;;) {
    if (pos > size || size - pos < 8) return kPngTruncatedChunkHeader;
    const uint32_t length = ReadBigEndian32(in + pos);
    const uint8_t* type = in + pos + 4;
    const uint8_t* data = in + pos + 8;
    if (length > kMaxChunkLength) return kPngChunkTooLong;
    if (size - pos - 8 < length) return kPngChunkPastEnd;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      c.AppendIdat(data, length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      return kPngOk;
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      const size_t entries = length / 3;
      if (entries > kMaxPaletteEntries) return kPngPaletteTooLarge;
      c.palette.resize(4 * entries);
      for (size_t i = 0; i < entries; ++i) {
        std::memcpy(&c.palette[4 * i], data + 3 * i, 3);
        c.palette[4 * i + 3] = 255;
      }
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      if (int r = ReadTrns(h, data, length, c)) return r;
    } else if ((type[0] & 0x20) == 0) {
      return kPngUnknownCriticalChunk;
    }                            // else: ancillary, skipped
    pos += size_t{12} + length;  // length, type, data, CRC
  }
}

// Adam7 passes: first column and row, column and row steps.
struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass kWholeImage = {0, 0, 1, 1};

uint64_t PassExtent(uint32_t size, uint32_t first, uint32_t step) {
  return size > first ? (uint64_t{size} - first + step - 1) / step : 0;
}

// Bytes of one scanline without its filter byte.
u128 LineBytes(uint64_t width, unsigned bits_per_pixel) {
  return (u128{width} * bits_per_pixel + 7) / 8;
}

// Sizes of the image data the header requires; fails if any cannot be held in memory.
struct Sizes {
  size_t scanline_bytes = 0;  // decompressed bytes of all scanlines, filter bytes included
  size_t raw_bytes = 0;
  size_t rgba_bytes = 0;  // only when converting
};

int ComputeSizes(const Header& h, bool convert, Sizes& s) {
  const unsigned bpp = h.BitsPerPixel();
  u128 scanline = 0;
  if (h.interlace_method == 0) {
    scanline = u128{h.height} * (1 + LineBytes(h.width, bpp));
  } else {
    for (const Pass& p : kAdam7) {
      const uint64_t w = PassExtent(h.width, p.x0, p.dx), rows = PassExtent(h.height, p.y0, p.dy);
      if (w != 0 && rows != 0) scanline += rows * (1 + LineBytes(w, bpp));
    }
  }
  const u128 pixels = u128{h.width} * h.height;
  const u128 raw = (pixels * bpp + 7) / 8;
  const u128 rgba = pixels * 4;
  const u128 limit = std::vector<uint8_t>().max_size();
  if (scanline > limit || raw > limit || (convert && rgba > limit)) return kPngImageTooLarge;
  s.scanline_bytes = static_cast<size_t>(scanline);
  s.raw_bytes = static_cast<size_t>(raw);
  s.rgba_bytes = convert ? static_cast<size_t>(rgba) : 0;
  return kPngOk;
}

uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Reverses filter `type` on the `n` bytes of `src` into `dst`. `above` is the unfiltered line
// above (zeros for the first line of an image or pass); `stride` the bytes per pixel, at least 1.
int Unfilter(uint8_t* dst, const uint8_t* src, const uint8_t* above, unsigned type, size_t n,
             size_t stride) {
  if (type > 4) return kPngBadFilterType;
  if (n == 0) return kPngOk;                    // zero-width image: only the filter byte
  const size_t head = stride < n ? stride : n;  // bytes without a left neighbour
  switch (type) {
    case 0:
      std::memcpy(dst, src, n);
      return kPngOk;
    case 1:
      std::memcpy(dst, src, head);
      for (size_t i = head; i < n; ++i) dst[i] = src[i] + dst[i - stride];
      return kPngOk;
    case 2:
      for (size_t i = 0; i < n; ++i) dst[i] = src[i] + above[i];
      return kPngOk;
    case 3:
      for (size_t i = 0; i < head; ++i) dst[i] = src[i] + (above[i] >> 1);
      for (size_t i = head; i < n; ++i) dst[i] = src[i] + ((dst[i - stride] + above[i]) >> 1);
      return kPngOk;
    default:                                                         // 4
      for (size_t i = 0; i < head; ++i) dst[i] = src[i] + above[i];  // Paeth(0, b, 0) = b
      for (size_t i = head; i < n; ++i) {
        dst[i] = src[i] + Paeth(dst[i - stride], above[i], above[i - stride]);
      }
      return kPngOk;
  }
  return kPngOk;
}

// ORs the first `bits` bits of `src` into the zero bits of `dst` from bit `at` on (most significant
// bit first). Writes no byte that none of those bits falls in.
void AppendBits(const uint8_t* src, uint64_t bits, uint8_t* dst, uint64_t at) {
  uint8_t* out = dst + at / 8;
  const unsigned shift = at % 8;
  const uint64_t whole = bits / 8;
  const unsigned rest = bits % 8;
  for (uint64_t i = 0; i <= whole; ++i) {
    uint8_t b = i < whole ? src[i] : rest != 0 ? src[i] & (0xFF << (8 - rest)) : 0;
    if (b == 0) continue;
    out[i] |= b >> shift;
    if (shift != 0) {
      if (const uint8_t low = static_cast<uint8_t>(b << (8 - shift))) out[i + 1] |= low;
    }
  }
}

// Reads sample `index` of a raw image with `depth` (1, 2 or 4) bits per sample.
unsigned SubByteSample(const uint8_t* raw, uint64_t index, unsigned depth) {
  const uint64_t bit = index * depth;  // samples never straddle bytes at these depths
  return (raw[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// Unfilters the scanlines of `data` (sized by ComputeSizes) and places their pixels in `raw`
// (zero-filled, raw_bytes long).
int Reconstruct(const Header& h, const uint8_t* data, uint8_t* raw) {
  const unsigned bpp = h.BitsPerPixel();
  const size_t stride = (bpp + 7) / 8;
  const bool interlaced = h.interlace_method == 1;
  if (!interlaced && bpp % 8 == 0) {
    // Rows of whole bytes are unfiltered straight into `raw`, each the line above of the next.
    // Buffers are sized only for rows that exist: their bytes are in `data`, so they fit memory.
    if (h.height == 0) return kPngOk;
    const size_t n = static_cast<size_t>(LineBytes(h.width, bpp));
    const std::vector<uint8_t> zeros(n);
    const uint8_t* above = zeros.data();
    for (uint32_t y = 0; y < h.height; ++y, data += n + 1) {
      uint8_t* row = raw + y * n;
      if (int r = Unfilter(row, data + 1, above, data[0], n, stride)) return r;
      above = row;
    }
    return kPngOk;
  }
  // Otherwise each scanline is unfiltered into a line buffer and its pixels are copied out.
  const Pass* const passes = interlaced ? kAdam7 : &kWholeImage;
  const int pass_count = interlaced ? 7 : 1;
  std::vector<uint8_t> line, above;
  for (int k = 0; k < pass_count; ++k) {
    const Pass& p = passes[k];
    const uint64_t columns = PassExtent(h.width, p.x0, p.dx);
    const uint64_t rows = PassExtent(h.height, p.y0, p.dy);
    if (columns == 0 || rows == 0) continue;  // an empty pass has no scanlines at all
    const size_t n = static_cast<size_t>(LineBytes(columns, bpp));
    line.resize(n);
    above.assign(n, 0);
    for (uint64_t y = 0; y < rows; ++y, data += n + 1) {
      if (int r = Unfilter(line.data(), data + 1, above.data(), data[0], n, stride)) return r;
      const uint64_t first_pixel = (p.y0 + y * p.dy) * h.width + p.x0;  // of this row in `raw`
      if (p.dx == 1) {  // whole image row (also Adam7's pass 7): the bits go in as a run
        AppendBits(line.data(), columns * bpp, raw, first_pixel * bpp);
      } else if (bpp >= 8) {
        const size_t bytes = bpp / 8;
        for (uint64_t x = 0; x < columns; ++x) {
          std::memcpy(raw + (first_pixel + x * p.dx) * bytes, line.data() + x * bytes, bytes);
        }
      } else {
        for (uint64_t x = 0; x < columns; ++x) {
          const uint8_t value = static_cast<uint8_t>(SubByteSample(line.data(), x, bpp));
          const uint64_t bit = (first_pixel + x * p.dx) * bpp;
          raw[bit / 8] |= value << (8 - bpp - bit % 8);
        }
      }
      std::swap(line, above);
    }
  }
  return kPngOk;
}

// Converts the raw image to RGBA; not called for 8-bit RGBA, whose raw image is the RGBA output.
int ConvertToRgba(const Header& h, const Chunks& c, const uint8_t* raw, uint8_t* out) {
  const uint64_t pixels = uint64_t{h.width} * h.height;
  const unsigned depth = h.bit_depth;
  const bool wide = depth == 16;  // 16-bit samples keep their most significant byte
  const size_t sample_bytes = wide ? 2 : 1;
  auto put = [&out](uint64_t i, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint8_t* px = out + 4 * i;
    px[0] = r, px[1] = g, px[2] = b, px[3] = a;
  };
  switch (h.color_type) {
    case 0:
      if (depth < 8) {
        const unsigned max = (1u << depth) - 1;
        for (uint64_t i = 0; i < pixels; ++i) {
          const unsigned v = SubByteSample(raw, i, depth);
          const uint8_t grey = static_cast<uint8_t>(v * 255 / max);
          put(i, grey, grey, grey, c.has_key && v == c.key_red ? 0 : 255);
        }
      } else {
        for (uint64_t i = 0; i < pixels; ++i) {
          const uint8_t* p = raw + i * sample_bytes;
          const unsigned v = wide ? ReadBigEndian16(p) : p[0];
          put(i, p[0], p[0], p[0], c.has_key && v == c.key_red ? 0 : 255);
        }
      }
      return kPngOk;
    case 2:
      for (uint64_t i = 0; i < pixels; ++i) {
        const uint8_t* p = raw + i * 3 * sample_bytes;
        const uint8_t* g = p + sample_bytes;
        const uint8_t* b = g + sample_bytes;
        const bool keyed = c.has_key && (wide ? ReadBigEndian16(p) : p[0]) == c.key_red &&
                           (wide ? ReadBigEndian16(g) : g[0]) == c.key_green &&
                           (wide ? ReadBigEndian16(b) : b[0]) == c.key_blue;
        put(i, p[0], g[0], b[0], keyed ? 0 : 255);
      }
      return kPngOk;
    case 3: {
      const size_t entries = c.palette_entries();
      for (uint64_t i = 0; i < pixels; ++i) {
        const unsigned index = depth == 8 ? raw[i] : SubByteSample(raw, i, depth);
        if (index >= entries) {
          return depth == 8 ? kPngPaletteIndexTooLarge8 : kPngPaletteIndexTooLargeLow;
        }
        std::memcpy(out + 4 * i, &c.palette[4 * index], 4);
      }
      return kPngOk;
    }
    case 4:
      for (uint64_t i = 0; i < pixels; ++i) {
        const uint8_t* p = raw + i * 2 * sample_bytes;
        put(i, p[0], p[0], p[0], p[sample_bytes]);
      }
      return kPngOk;
    default:  // 6, 16 bits
      for (uint64_t i = 0; i < pixels; ++i) {
        const uint8_t* p = raw + i * 8;
        put(i, p[0], p[2], p[4], p[6]);
      }
      return kPngOk;
  }
}

int Decode(std::vector<uint8_t>& out, uint64_t& width, uint64_t& height, const uint8_t* in,
           size_t size, bool convert_to_rgba) {
  width = height = 0;
  if (in == nullptr || size == 0) return kPngNoInput;
  if (size < kMinFileSize) return kPngTooShort;
  if (std::memcmp(in, kSignature, sizeof kSignature) != 0) return kPngBadSignature;
  if (std::memcmp(in + 12, "IHDR", 4) != 0) return kPngNoHeader;

  Header h;
  h.width = ReadBigEndian32(in + 16);
  h.height = ReadBigEndian32(in + 20);
  h.bit_depth = in[24];
  h.color_type = in[25];
  h.compression_method = in[26];
  h.filter_method = in[27];
  h.interlace_method = in[28];
  width = h.width;
  height = h.height;
  if (int r = CheckHeader(h)) return r;

  Chunks chunks;
  if (int r = WalkChunks(in, size, h, chunks)) return r;

  // The sizes are known now but reported only after inflating, so that every failure inside the
  // file's data comes before one about its sizes. Only the bytes the scanlines need are kept;
  // the rest of the stream is checked without being held, and an image whose buffers could
  // never be allocated keeps nothing at all.
  const bool rgba_is_raw = h.color_type == 6 && h.bit_depth == 8;
  const bool convert = convert_to_rgba && !rgba_is_raw;
  Sizes sizes;
  const int size_result = ComputeSizes(h, convert, sizes);
  std::vector<uint8_t> data;
  if (int r = png_internal::ZlibDecompress(
          chunks.idat, chunks.idat_size, size_result == kPngOk ? sizes.scanline_bytes : 0, data)) {
    return r;
  }
  if (size_result != kPngOk) return size_result;
  if (data.size() < sizes.scanline_bytes) return kPngImageDataTooShort;

  std::vector<uint8_t> converted_from;
  std::vector<uint8_t>& raw = convert ? converted_from : out;
  raw.assign(sizes.raw_bytes, 0);
  if (int r = Reconstruct(h, data.data(), raw.data())) return r;
  if (!convert) return kPngOk;
  data = std::vector<uint8_t>();  // release before the output grows
  out.resize(sizes.rgba_bytes);
  return ConvertToRgba(h, chunks, raw.data(), out.data());
}

}  // namespace

int decodePNG(std::vector<unsigned char>& out, uint64_t& width, uint64_t& height,
              const unsigned char* in, uint64_t in_size, bool convert_to_rgba) {
  static_assert(sizeof(size_t) >= sizeof(uint64_t), "sizes are computed in size_t");
  int result;
  try {
    result = Decode(out, width, height, in, static_cast<size_t>(in_size), convert_to_rgba);
  } catch (const std::bad_alloc&) {
    result = kPngImageTooLarge;
  }
  if (result != kPngOk) out.clear();
  return result;
}

}  // namespace nuvela
