// decodePNG on small files built here: the result code of every check, in the order the checks
// run, and the decoding rules (raw packing, conversion, interlacing, split image data).
#include "png/decode_png.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "png/png_testing.h"

namespace nuvela {
namespace {

using png_testing::AssemblePng;
using png_testing::BitWriter;
using png_testing::Bytes;
using png_testing::Chunk;
using png_testing::Decoded;
using png_testing::DecodeExact;
using png_testing::Ihdr;
using png_testing::SimplePng;
using png_testing::ZlibCompress;
using png_testing::ZlibStored;
using png_testing::ZlibWrap;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Most significant byte first, as PNG stores chunk lengths: 0x80000000 gives {0x80, 0, 0, 0}.
Bytes BigEndian32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
// `a` is taken by value so it can be extended and returned; `b` is only read.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// IHDR with every field given.
Chunk FullIhdr(uint32_t width, uint32_t height, int depth, int color_type, int compression,
               int filter, int interlace) {
  // Ihdr builds the rest of the header. Data bytes 10 and 11 are the compression and filter method
  // in the PNG header layout, so they are overwritten afterwards.
  Chunk c = Ihdr(width, height, depth, color_type, interlace);
  c.data[10] = static_cast<uint8_t>(compression);
  c.data[11] = static_cast<uint8_t>(filter);
  return c;
}

// The file most cases change one thing of: a 1x1 8-bit greyscale pixel of 0x80.
const Chunk kGreyIhdr = Ihdr(1, 1, 8, 0);
// One scanline: filter type 0, then the pixel, in a stored zlib block.
Bytes GreyData() { return ZlibStored({0, 0x80}); }
Bytes GreyPng() { return SimplePng(kGreyIhdr, GreyData()); }

// A zlib stream of hand-written deflate bits, without the Adler-32 trailer: the inflate input then
// ends exactly where the bits do (rounded up to a byte with zero bits).
Bytes Deflate(BitWriter w) { return ZlibWrap(w.Finish(), {}, /*with_adler=*/false); }

// A final fixed-Huffman block starting with `symbols`.
BitWriter Fixed(std::initializer_list<int> symbols) {
  // BFINAL = 1, then BTYPE = 1 (fixed Huffman) in two bits.
  BitWriter w;
  w.Bits(1, 1).Bits(1, 2);
  for (int s : symbols) w.FixedSymbol(s);
  return w;
}

// A final dynamic block up to its code-length code, whose lengths are given in the order the
// format lists them (16, 17, 18, 0, 8, ...).
BitWriter Dynamic(int hlit, int hdist, const std::vector<int>& code_length_lengths) {
  // BFINAL 1, BTYPE 2, HLIT and HDIST as offsets from 257 and 1, then HCLEN as the count minus 4.
  // With all 19 lengths that is 3 + 5 + 5 + 4 + 19 * 3 = 74 bits, the figure the cases below count
  // from.
  BitWriter w;
  w.Bits(1, 1).Bits(2, 2).Bits(hlit - 257, 5).Bits(hdist - 1, 5);
  w.Bits(static_cast<uint32_t>(code_length_lengths.size()) - 4, 4);
  for (int len : code_length_lengths) w.Bits(len, 3);
  return w;
}
// The usual code-length code here: all 19 symbols 5 bits long, so symbol s is the 5-bit code s.
BitWriter Dynamic(int hlit, int hdist) { return Dynamic(hlit, hdist, std::vector<int>(19, 5)); }
// Writes `symbol` as its 5-bit code. This is valid only after the usual all-5 code-length code,
// where the code is the symbol itself.
BitWriter& Length(BitWriter& w, int symbol) { return w.Code(symbol, 5); }
// `n` zero lengths, written with symbols 18, 17 and 0.
BitWriter& Zeros(BitWriter& w, int n) {
  // Symbol 18 covers runs of 11 to 138 with 7 extra bits. For 257 zeros it writes 138, then 119.
  while (n >= 11) {
    const int run = std::min(n, 138);
    Length(w, 18).Bits(run - 11, 7);
    n -= run;
  }
  // Leftovers of 3 to 10 take one symbol 17 with 3 extra bits. For 145 zeros that is 18 for 138,
  // then 17 with extra value 4.
  if (n >= 3) {
    Length(w, 17).Bits(n - 3, 3);
    n = 0;
  }
  while (n-- > 0) Length(w, 0);
  return w;
}

// Keeps the 1x1 grey header so that only the zlib stream varies between cases.
Bytes GreyWithData(const Bytes& zlib_data) { return SimplePng(kGreyIhdr, zlib_data); }

// CMF and FLG with FCHECK set so that CMF * 256 + FLG is a multiple of 31.
Bytes ZlibHeader(uint8_t cmf, uint8_t flg_without_check) {
  // Only the top three FLG bits are kept, FDICT (0x20) among them. The low five bits become
  // FCHECK.
  const uint8_t flg = flg_without_check & 0xE0;
  // The outer % 31 keeps FCHECK at 0 when the sum already divides. For 0x78 and 0: 0x7800 = 30720
  // leaves 30, so FLG becomes 1, giving the 0x78 0x01 used below.
  return {cmf, static_cast<uint8_t>(flg + (31 - (cmf * 256 + flg) % 31) % 31)};
}

// One malformed or edge-case file and the result decodePNG must return for it when converting to
// RGBA.
struct CodeCase {
  std::string name;
  Bytes png;
  // The expected code. 0 marks a file that must decode.
  int result;
};

std::vector<CodeCase> CodeCases() {
  std::vector<CodeCase> cases;
  // Cases run in the order added; the name becomes the test name, so each name must be unique.
  auto add = [&cases](std::string name, Bytes png, int result) {
    cases.push_back({std::move(name), std::move(png), result});
  };
  const Bytes sig = {137, 80, 78, 71, 13, 10, 26, 10};
  // Puts the header chunk first and assembles the file with valid framing around the given chunks.
  auto with_header = [](const Chunk& ihdr, std::vector<Chunk> rest) {
    rest.insert(rest.begin(), ihdr);
    return AssemblePng(rest);
  };
  // Shared valid image data and end chunk, so each case changes only the part under test.
  const Chunk idat = {"IDAT", GreyData()};
  const Chunk iend = {"IEND", {}};

  // A complete valid file, cut at different lengths below.
  const Bytes grey = GreyPng();

  // Input.
  add("Empty", {}, 48);
  // Signature (8) plus IHDR length, type and 13 data bytes is 29 bytes; 28 drops the interlace
  // byte.
  add("TwentyEightBytes", Bytes(grey.begin(), grey.begin() + 28), 27);
  // Neither long enough nor a signature, yet it gets the code TwentyEightBytes gets, so length is
  // checked first.
  add("ShortCheckedBeforeSignature", Bytes(20, 0xAB), 27);
  Bytes bad_sig = GreyPng();
  // Byte 1 of the signature is 'P'.
  bad_sig[1] = 'Q';
  add("BadSignature", bad_sig, 28);
  Bytes not_ihdr = GreyPng();
  // Byte 15 is the last letter of the first chunk's type, so "IHDR" becomes "IHDr".
  not_ihdr[15] = 'r';
  add("FirstChunkNotIhdr", not_ihdr, 29);

  // Header, in the order of its checks.
  add("CompressionMethod1", SimplePng(FullIhdr(1, 1, 8, 0, 1, 0, 0), GreyData()), 32);
  add("FilterMethod1", SimplePng(FullIhdr(1, 1, 8, 0, 0, 1, 0), GreyData()), 33);
  add("InterlaceMethod2", SimplePng(FullIhdr(1, 1, 8, 0, 0, 0, 2), GreyData()), 34);
  add("CompressionBeforeFilter", SimplePng(FullIhdr(1, 1, 8, 0, 1, 1, 0), GreyData()), 32);
  add("FilterBeforeInterlace", SimplePng(FullIhdr(1, 1, 8, 0, 0, 1, 2), GreyData()), 33);
  // Colour type 1 is also invalid here, but the interlace code wins.
  add("InterlaceBeforeColorType", SimplePng(FullIhdr(1, 1, 3, 1, 0, 0, 2), GreyData()), 34);
  // None of these is 0, 2, 3, 4 or 6.
  for (int type : {1, 5, 7, 255}) {
    add("ColorType" + std::to_string(type), SimplePng(Ihdr(1, 1, 8, type), GreyData()), 31);
  }
  // Depth 3 is invalid too, but the colour type error is reported.
  add("ColorTypeBeforeDepth", SimplePng(Ihdr(1, 1, 3, 1), GreyData()), 31);
  // Pairs of (colour type, depth) outside the combinations the PNG format allows for each type.
  // All of them give the same code.
  const std::pair<int, int> bad_depths[] = {{0, 0}, {0, 3}, {0, 32}, {3, 16}, {3, 0},
                                            {2, 1}, {2, 4}, {4, 2},  {6, 4},  {6, 32}};
  for (const auto& [type, depth] : bad_depths) {
    add("ColorType" + std::to_string(type) + "Depth" + std::to_string(depth),
        SimplePng(Ihdr(1, 1, depth, type), GreyData()), 37);
  }
  Bytes ihdr_length = GreyPng();
  // Byte 11 is the low byte of the IHDR length, raised from 13 to 99. The file still decodes,
  // though 99 bytes would run past its end.
  ihdr_length[11] = 99;
  add("HeaderChunkLengthIgnored", ihdr_length, 0);

  // Chunk walk.
  add("HeaderOnly", Bytes(grey.begin(), grey.begin() + 29), 30);
  // A header with its CRC and nothing after it gets the same code as a missing IEND.
  add("HeaderWithCrcOnly", AssemblePng({kGreyIhdr}), 30);
  add("NoIend", AssemblePng({kGreyIhdr, idat}), 30);
  // Seven bytes are too few for a chunk's length and type, so they count as no chunk at all.
  add("SevenBytesAfterLastChunk", Concat(AssemblePng({kGreyIhdr, idat}), Bytes(7, 0)), 30);
  // Decoding succeeds without IEND's CRC, so the walk stops at the IEND type.
  add("IendWithoutCrc", Bytes(grey.begin(), grey.end() - 4), 0);
  const Bytes header_and_data = AssemblePng({kGreyIhdr, idat});
  // A length with the top bit set exceeds the format's 2^31 - 1 limit. It gets its own code,
  // checked before the length is compared with the bytes left.
  add("ChunkLengthAbove2To31",
      Concat(header_and_data, Concat(BigEndian32(0x80000000), {'I', 'E', 'N', 'D'})), 63);
  // The largest legal length, and a small one below, both run past the file and share a code.
  add("ChunkLength2To31Minus1PastEnd",
      Concat(header_and_data, Concat(BigEndian32(0x7FFFFFFF), {'I', 'E', 'N', 'D'})), 35);
  add("ChunkDataPastEnd",
      Concat(header_and_data, Concat(BigEndian32(10), {'t', 'E', 'X', 't', 'a', 'b', 'c'})), 35);
  // 771 bytes make 257 entries, one more than an 8-bit index can address.
  add("Palette257Entries", with_header(Ihdr(1, 1, 8, 3), {{"PLTE", Bytes(771, 0)}, idat, iend}),
      38);
  // 770 bytes give 256 whole entries plus two bytes, and the file decodes. Only the entry count is
  // limited; pixel index 0x80 has an entry.
  add("Palette256EntriesAndTwoBytes",
      with_header(Ihdr(1, 1, 8, 3), {{"PLTE", Bytes(770, 0)}, idat, iend}), 0);
  // tRNS may not have more entries than the palette seen so far. Before PLTE that is zero, so only
  // an empty tRNS passes there, as the case below shows.
  add("PaletteTrnsBeforePlte",
      with_header(Ihdr(1, 1, 8, 3), {{"tRNS", {7}}, {"PLTE", Bytes(3, 0)}, idat, iend}), 39);
  add("PaletteTrnsLongerThanPalette",
      with_header(Ihdr(1, 1, 8, 3), {{"PLTE", Bytes(6, 0)}, {"tRNS", {1, 2, 3}}, idat, iend}), 39);
  add("PaletteEmptyTrnsBeforePlte",
      with_header(Ihdr(1, 1, 8, 3),
                  {{"tRNS", {}}, {"PLTE", Bytes(3, 0)}, {"IDAT", ZlibStored({0, 0})}, iend}),
      0);
  // Greyscale transparency must be exactly two bytes: one grey key.
  add("GreyTrnsOneByte", with_header(kGreyIhdr, {{"tRNS", {0}}, idat, iend}), 40);
  add("GreyTrnsSixBytes", with_header(kGreyIhdr, {{"tRNS", Bytes(6, 0)}, idat, iend}), 40);
  // RGB transparency must be exactly six bytes.
  add("RgbTrnsTwoBytes", with_header(Ihdr(1, 1, 8, 2), {{"tRNS", {0, 0}}, idat, iend}), 41);
  // Types with an alpha channel reject tRNS of any length.
  add("GreyAlphaTrns", with_header(Ihdr(1, 1, 8, 4), {{"tRNS", {0, 0}}, idat, iend}), 42);
  add("RgbaTrns", with_header(Ihdr(1, 1, 8, 6), {{"tRNS", Bytes(6, 0)}, idat, iend}), 42);
  // A chunk is critical when bit 5 of its first type byte is clear. An unknown critical chunk
  // stops decoding.
  add("UnknownCriticalChunk", with_header(kGreyIhdr, {{"ABCD", {1}}, idat, iend}), 69);
  // 0x01 has bit 5 clear, so it counts as critical although it is not a letter.
  add("CriticalBitOnNonLetter", with_header(kGreyIhdr, {{"\x01xyz", {}}, idat, iend}), 69);
  // A repeated IHDR is treated like an unknown critical chunk.
  add("SecondIhdr", with_header(kGreyIhdr, {kGreyIhdr, idat, iend}), 69);
  // Ancillary chunks, with bit 5 set, are skipped whether known or not.
  add("TextChunkSkipped", with_header(kGreyIhdr, {{"tEXt", {'a', 0, 'b'}}, idat, iend}), 0);
  add("UnknownAncillaryChunkSkipped", with_header(kGreyIhdr, {{"abCD", Bytes(5, 9)}, idat, iend}),
      0);
  // The bytes after IEND carry an illegal length but are never looked at.
  add("ChunkAfterIendNotRead",
      Concat(GreyPng(), Concat(BigEndian32(0x80000000), {'A', 'B', 'C', 'D'})), 0);
  // The zlib header 0x78 0x00 fails its check, but the later critical chunk's code comes out. All
  // chunks are walked before any image data is inflated.
  add("ChunksCheckedBeforeImageData",
      with_header(kGreyIhdr, {{"IDAT", {0x78, 0}}, {"ABCD", {}}, iend}), 69);

  // zlib wrapper.
  add("NoIdat", with_header(kGreyIhdr, {iend}), 53);
  add("OneByteOfImageData", GreyWithData({0x78}), 53);
  add("OneByteOverTwoIdats", with_header(kGreyIhdr, {{"IDAT", {}}, {"IDAT", {0x78}}, iend}), 53);
  // 0x7800 is not a multiple of 31.
  add("CheckValue", GreyWithData({0x78, 0x00, 1, 0, 0, 0xFF, 0xFF}), 24);
  // CMF's low nibble is the method, and only 8 is accepted.
  add("Method7", GreyWithData(Concat(ZlibHeader(0x77, 0), {1, 0, 0, 0xFF, 0xFF})), 25);
  // Method 8 with a window field of 8, above the format's maximum of 7, gets the Method7 code.
  add("Window8", GreyWithData(Concat(ZlibHeader(0x88, 0), {1, 0, 0, 0xFF, 0xFF})), 25);
  // Method 9 with FDICT set: the method error is reported, not the dictionary.
  add("MethodCheckedBeforeDictionary", GreyWithData(Concat(ZlibHeader(0x79, 0x20), {1})), 25);
  // A valid method with FDICT set is refused.
  add("PresetDictionary", GreyWithData(Concat(ZlibHeader(0x78, 0x20), {0, 0, 0, 0})), 26);

  // Inflate: block headers and stored blocks.
  add("NoBlockHeader", GreyWithData({0x78, 0x01}), 52);
  // An empty non-final stored block with nothing after it.
  add("NoBlockAfterNonFinalBlock", GreyWithData({0x78, 0x01, 0x00, 0, 0, 0xFF, 0xFF}), 52);
  // A final stored block whose NLEN is cut after one byte.
  add("StoredNoRoomForLenNlen", GreyWithData({0x78, 0x01, 0x01, 2, 0, 0xFD}), 52);
  // BTYPE 3 is reserved.
  add("BlockType3", GreyWithData(Deflate(BitWriter().Bits(1, 1).Bits(3, 2))), 20);
  // NLEN must be LEN's one's complement: 1 and 1 are not.
  add("StoredLenNlenNotComplementary", GreyWithData({0x78, 0x01, 0x01, 1, 0, 1, 0, 0}), 21);
  // LEN 5, but only two bytes follow.
  add("StoredDataPastEnd", GreyWithData({0x78, 0x01, 0x01, 5, 0, 0xFA, 0xFF, 0, 0x80}), 23);
  // The whole stream is checked, also after the bytes the image needs (here its two).
  const Bytes needed_then = {0x78, 0x01, 0x00, 2, 0, 0xFD, 0xFF, 0, 0x80};  // non-final block
  add("TailAfterNeededBytesMissing", GreyWithData(needed_then), 52);
  // 0x07 read from the low bit up is BFINAL 1 and BTYPE 3.
  add("TailAfterNeededBytesBlockType3", GreyWithData(Concat(needed_then, {0x07})), 20);
  // The same stream on a header far too large for any buffer still reports the block error.
  // Inflation runs to the stream's end before sizes are checked.
  add("SizesReportedAfterTheWholeStream",
      SimplePng(Ihdr(0xFFFFFFFF, 0xFFFFFFFF, 16, 6), Concat(needed_then, {0x07})), 20);

  // Inflate: dynamic block headers.
  add("DynamicHeaderCut", GreyWithData(Deflate(BitWriter().Bits(1, 1).Bits(2, 2))), 49);
  // HCLEN 15 asks for 19 lengths (57 bits), but only 6 bits follow.
  add("DynamicCodeLengthLengthsCut",
      GreyWithData(Deflate(BitWriter().Bits(1, 1).Bits(2, 2).Bits(0, 10).Bits(15, 4).Bits(5, 6))),
      49);
  {
    // Trace for this case: the file ends in the same byte as the header.
    BitWriter w = Dynamic(257, 1);  // 74 bits
    Length(w, 18);                  // 79 bits: one padding bit, 7 wanted
    add("LongZerosExtraBitsMissing", GreyWithData(Deflate(w)), 50);
  }
  {
    BitWriter w = Dynamic(257, 1);
    Length(w, 17);  // 79 bits: one padding bit, 3 wanted
    add("ShortZerosExtraBitsMissing", GreyWithData(Deflate(w)), 50);
  }
  {
    BitWriter w = Dynamic(257, 1);
    for (int i = 0; i < 5; ++i) Length(w, 8);
    // 74 + 6 * 5 = 104 bits is exactly 13 bytes, so the repeat's two extra bits fall outside the
    // data.
    Length(w, 16);  // 104 bits: no padding, 2 wanted
    add("RepeatExtraBitsMissing", GreyWithData(Deflate(w)), 50);
  }
  {
    // 256 zeros and one length make 257 of the 258 lengths. A repeat of the previous length always
    // adds at least 3.
    BitWriter w = Dynamic(257, 1);  // 258 lengths in all
    Zeros(w, 256);
    Length(w, 1);
    Length(w, 16).Bits(0, 2);  // 3 more, 1 left
    add("RepeatPastLengthCount", GreyWithData(Deflate(w)), 13);
  }
  {
    // Symbol 17 always adds at least 3 zeros, with only 1 slot left.
    BitWriter w = Dynamic(257, 1);
    Zeros(w, 257);
    Length(w, 17).Bits(0, 3);
    add("ShortZerosPastLengthCount", GreyWithData(Deflate(w)), 14);
  }
  {
    // 138 + 138 = 276 lengths against 258.
    BitWriter w = Dynamic(257, 1);
    Zeros(w, 138);
    Length(w, 18).Bits(127, 7);
    add("LongZerosPastLengthCount", GreyWithData(Deflate(w)), 15);
  }
  {
    BitWriter w = Dynamic(257, 1);
    // Symbol 16 repeats the previous length, and here there is none.
    Length(w, 16).Bits(0, 2);
    add("RepeatBeforeAnyLength", GreyWithData(Deflate(w)), kPngInflateRepeatWithoutLength);
  }
  {
    // Symbols 0 to 256 all get length 0; only the distance code gets a length. End-of-block then
    // has no code.
    BitWriter w = Dynamic(257, 1);
    Zeros(w, 257);
    Length(w, 1);
    add("EndOfBlockWithoutCode", GreyWithData(Deflate(w)), 64);
  }
  // Nineteen 1-bit codes cannot fit; at most two codes can be one bit long.
  add("CodeLengthCodeOverSubscribed",
      GreyWithData(Deflate(Dynamic(257, 1, std::vector<int>(19, 1)))), 55);
  {
    // Symbols 0, 1 and 256 each get a 1-bit code: three where two fit.
    BitWriter w = Dynamic(257, 1);
    Length(w, 1);
    Length(w, 1);
    Zeros(w, 254);
    Length(w, 1);  // 256
    Length(w, 1);  // the distance code
    add("LiteralCodeOverSubscribed", GreyWithData(Deflate(w)), 55);
  }
  {
    // HDIST 3; the literal code holds only symbol 256, and three 1-bit distance codes
    // over-subscribe.
    BitWriter w = Dynamic(257, 3);
    Zeros(w, 256);
    Length(w, 1);
    for (int i = 0; i < 3; ++i) Length(w, 1);
    add("DistanceCodeOverSubscribed", GreyWithData(Deflate(w)), 55);
  }

  // Inflate: symbols. The literal code below is 256 = 0, 0 = 10, 65 = 11 with one unused
  // distance length; the incomplete one drops symbol 0, so that 11 is no code.
  {
    // 65 zeros cover symbols 0 to 64, and 190 cover 66 to 255. With 256 and the distance length
    // that totals 258.
    BitWriter w = Dynamic(257, 1);
    Zeros(w, 65);
    Length(w, 2);  // 65
    Zeros(w, 190);
    Length(w, 1);  // 256
    Length(w, 0);  // no distance code
    w.Code(0b11, 2);
    add("InvalidLiteralCode", GreyWithData(Deflate(w)), 11);
  }
  {
    // HCLEN 0 means four lengths, for symbols 16, 17, 18 and 0 in that order.
    BitWriter w = Dynamic(257, 1, {1, 0, 0, 0});  // only symbol 16 has a code: 0
    // A 1 bit matches no code, since 16's only code is 0.
    w.Bits(1, 1);
    add("InvalidCodeLengthCode", GreyWithData(Deflate(w)), 11);
  }
  // Fixed literal/length codes are 7 to 9 bits long. 001 starts a 7-bit code, and the data ends
  // partway through it.
  add("DataEndsInsideCode", GreyWithData(Deflate(Fixed({}).Code(0b001, 3))), 10);
  add("DataEndsBeforeCode", GreyWithData(Deflate(Fixed({}))), 10);
  // 3 header bits, then 9 for literal 144 and 8 for symbol 284, make 20 bits. That leaves 4 zero
  // bits of the 24, against the 5 extra bits 284 needs.
  add("LengthExtraBitsMissing", GreyWithData(Deflate(Fixed({144, 284}))), 51);  // 4 of 5 bits
  // 3 + 8 + 7 + 5 = 23 bits leave one padding bit. Distance symbol 29 wants 13 extra bits.
  add("DistanceExtraBitsMissing", GreyWithData(Deflate(Fixed({0, 257}).Code(29, 5))), 51);
  // Distance symbols 30 and 31 can be coded with fixed codes but have no meaning.
  add("DistanceSymbol30", GreyWithData(Deflate(Fixed({0, 257}).Code(30, 5))), 18);
  add("DistanceSymbol31", GreyWithData(Deflate(Fixed({0, 257}).Code(31, 5))), 18);
  // Symbol 257 copies 3 bytes from distance 1 before anything has been written.
  add("DistanceBeforeAnyOutput", GreyWithData(Deflate(Fixed({257}).Code(0, 5))),
      kPngInflateDistanceTooFar);
  // A 3x1 image, so that the back-reference comes before the bytes the image needs.
  add("DistanceOnePastOutput", SimplePng(Ihdr(3, 1, 8, 0), Deflate(Fixed({0, 0, 257}).Code(2, 5))),
      kPngInflateDistanceTooFar);

  // After inflating: sizes, then unfiltering, then conversion.
  add("DataShorterThanScanlines", SimplePng(Ihdr(2, 2, 8, 0), ZlibStored({0, 1, 2})),
      kPngImageDataTooShort);
  add("DataOneByteShort", SimplePng(Ihdr(2, 2, 8, 0), ZlibStored({0, 1, 2, 0, 3})),
      kPngImageDataTooShort);
  // Adam7 on a 2x2 image leaves passes 1, 6 and 7 non-empty, needing 2 + 2 + 3 = 7 bytes; 5 are
  // given.
  add("InterlacedDataShort", SimplePng(Ihdr(2, 2, 8, 0, 1), ZlibStored({0, 1, 0, 2, 0})),
      kPngImageDataTooShort);
  // (2^32 - 1)^2 pixels at 8 bytes each do not fit in 64 bits even raw.
  add("RawImageBeyond64Bits", SimplePng(Ihdr(0xFFFFFFFF, 0xFFFFFFFF, 16, 6), GreyData()),
      kPngImageTooLarge);
  // The raw 1-bit image fits in 64 bits, but 4 RGBA bytes per pixel do not. The raw decode of the
  // same file below gets a different code.
  add("RgbaOutputTooLarge", SimplePng(Ihdr(0xFFFFFFFF, 0xFFFFFFFF, 1, 0), GreyData()),
      kPngImageTooLarge);
  // The zlib header check comes before either size check.
  add("ImageDataCheckedBeforeSizes", SimplePng(Ihdr(0xFFFFFFFF, 0xFFFFFFFF, 16, 6), {0x78, 0x00}),
      24);
  // Filter types run from 0 to 4.
  add("FilterType5", GreyWithData(ZlibStored({5, 0x80})), 36);
  // The first row's filter is valid; the error is found in the second.
  add("FilterType255InSecondRow", SimplePng(Ihdr(1, 2, 8, 0), ZlibStored({0, 1, 255, 2})), 36);
  // Two entries, so index 2 has none. The 8-bit and sub-byte cases below expect different codes.
  add("PaletteIndexBeyondEntries8Bit",
      with_header(Ihdr(2, 1, 8, 3), {{"PLTE", Bytes(6, 0)}, {"IDAT", ZlibStored({0, 1, 2})}, iend}),
      46);
  // 0x40 holds 1-bit indices 0 and 1; only entry 0 exists.
  add("PaletteIndexBeyondEntries1Bit",
      with_header(Ihdr(2, 1, 1, 3), {{"PLTE", Bytes(3, 0)}, {"IDAT", ZlibStored({0, 0x40})}, iend}),
      47);
  // Without a PLTE there are no entries, so even index 0 fails.
  add("PaletteMissing", SimplePng(Ihdr(1, 1, 8, 3), ZlibStored({0, 0})), 46);
  add("PaletteMissing4Bit", SimplePng(Ihdr(1, 1, 4, 3), ZlibStored({0, 0})), 47);
  return cases;
}

// Lets gtest print a failing case by its name rather than its bytes.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class ResultCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ResultCodeTest, ConvertingGivesItsCode) {
  // Every case here is decoded with conversion to RGBA.
  const Decoded d = DecodeExact(GetParam().png, /*convert_to_rgba=*/true);
  EXPECT_EQ(d.result, GetParam().result);
  if (d.result != 0) {
    EXPECT_THAT(d.pixels, IsEmpty());  // a failure leaves no pixels behind
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ResultCodeTest, ::testing::ValuesIn(CodeCases()),
                         [](const auto& info) { return info.param.name; });

// A null buffer with a nonzero length gets the code an empty input gets.
TEST(DecodePngTest, NullInputWithLengthIs48) {
  std::vector<unsigned char> out;
  uint64_t width = 1, height = 1;
  EXPECT_EQ(decodePNG(out, width, height, nullptr, 100, true), 48);
}

// Palette indices are checked only when converting; the 64-bit RGBA size only matters then too.
TEST(DecodePngTest, ChecksOnlyConversionNeedsAreSkippedWithoutIt) {
  // The same file with a missing palette entry as PaletteIndexBeyondEntries8Bit.
  const Bytes index_too_large = AssemblePng(
      {Ihdr(2, 1, 8, 3), {"PLTE", Bytes(6, 0)}, {"IDAT", ZlibStored({0, 1, 2})}, {"IEND", {}}});
  const Decoded raw = DecodeExact(index_too_large, /*convert_to_rgba=*/false);
  EXPECT_EQ(raw.result, 0);
  // Raw output keeps the indices as stored, with no lookup.
  EXPECT_THAT(raw.pixels, ElementsAreArray({1, 2}));

  const Bytes huge_1bit = SimplePng(Ihdr(0xFFFFFFFF, 0xFFFFFFFF, 1, 0), GreyData());
  // Without conversion the size check passes. The two data bytes then fall short of the scanlines.
  EXPECT_EQ(DecodeExact(huge_1bit, /*convert_to_rgba=*/false).result, kPngImageDataTooShort);
}

TEST(DecodePngTest, WidthAndHeightAreSetOnceTheHeaderIsRead) {
  // Only the compression method is bad, so decoding fails after the header is read.
  const Decoded bad_method =
      DecodeExact(SimplePng(FullIhdr(7, 9, 8, 0, 1, 0, 0), GreyData()), true);
  EXPECT_EQ(bad_method.result, 32);
  EXPECT_EQ(bad_method.width, 7u);
  EXPECT_EQ(bad_method.height, 9u);

  // 8-bit grey with 0xFFFFFFFF columns fits in 64 bits; the data is what runs out.
  const Decoded too_large = DecodeExact(SimplePng(Ihdr(0xFFFFFFFF, 3, 8, 0), GreyData()), true);
  EXPECT_EQ(too_large.result, kPngImageDataTooShort);
  EXPECT_EQ(too_large.width, 0xFFFFFFFFu);
  EXPECT_EQ(too_large.height, 3u);

  // Byte 0 of the signature is changed, so decoding fails before the header.
  Bytes bad_signature = GreyPng();
  bad_signature[0] = 0;
  const Decoded early = DecodeExact(bad_signature, true);
  EXPECT_EQ(early.result, 28);
  EXPECT_EQ(early.width, 0u);  // our choice: before the header they are 0
  EXPECT_EQ(early.height, 0u);
}

// A valid file and what it must decode to.
struct PixelCase {
  std::string name;
  Bytes png;
  bool convert_to_rgba;
  uint64_t width, height;
  // The expected output, either RGBA at 4 bytes per pixel or the raw packed rows, as
  // `convert_to_rgba` selects.
  Bytes pixels;
};

std::vector<PixelCase> PixelCases() {
  std::vector<PixelCase> cases;
  auto add = [&cases](std::string name, Bytes png, bool convert, uint64_t w, uint64_t h,
                      Bytes pixels) {
    cases.push_back({std::move(name), std::move(png), convert, w, h, std::move(pixels)});
  };
  // Header first, then `middle`, then one IDAT holding `scanlines` in stored blocks, then IEND.
  auto png = [](const Chunk& ihdr, std::vector<Chunk> middle, const Bytes& scanlines) {
    middle.insert(middle.begin(), ihdr);
    middle.push_back({"IDAT", ZlibStored(scanlines)});
    middle.push_back({"IEND", {}});
    return AssemblePng(middle);
  };
  constexpr uint8_t A = 255;  // opaque

  // One RGBA pixel: filter byte 0, then 10, 20, 30, 40.
  const Bytes rgba = png(Ihdr(1, 1, 8, 6), {}, {0, 10, 20, 30, 40});
  add("Rgba8Converted", rgba, true, 1, 1, {10, 20, 30, 40});
  add("Rgba8Raw", rgba, false, 1, 1, {10, 20, 30, 40});
  // Conversion keeps the high byte of a 16-bit sample; raw keeps both bytes.
  add("Grey16HighByte", png(Ihdr(1, 1, 16, 0), {}, {0, 0x12, 0x34}), true, 1, 1,
      {0x12, 0x12, 0x12, A});
  add("Grey16Raw", png(Ihdr(1, 1, 16, 0), {}, {0, 0x12, 0x34}), false, 1, 1, {0x12, 0x34});
  // Byte 0b00011011 holds 2-bit values 0, 1, 2, 3, each scaled by 255 / 3 = 85.
  add("Grey2BitScaled", png(Ihdr(4, 1, 2, 0), {}, {0, 0b00011011}), true, 4, 1,
      {0, 0, 0, A, 85, 85, 85, A, 170, 170, 170, A, 255, 255, 255, A});
  // The key 0x0002 matches the third pixel's unscaled value 2, which becomes transparent.
  add("Grey2BitKey2", png(Ihdr(4, 1, 2, 0), {{"tRNS", {0, 2}}}, {0, 0b00011011}), true, 4, 1,
      {0, 0, 0, A, 85, 85, 85, A, 170, 170, 170, 0, 255, 255, 255, A});
  // 1-bit values 0 and 1 become 0 and 255.
  add("Grey1BitScaled", png(Ihdr(2, 1, 1, 0), {}, {0, 0b01000000}), true, 2, 1,
      {0, 0, 0, A, 255, 255, 255, A});
  // 4-bit values 1 and 15 are scaled by 17: 17 and 255.
  add("Grey4BitScaled", png(Ihdr(2, 1, 4, 0), {}, {0, 0x1F}), true, 2, 1,
      {17, 17, 17, A, 255, 255, 255, A});
  // Keys compare the full 16-bit samples: 0x1235 shares 0x1234's high byte but stays opaque.
  add("Grey16KeyFullDepth",
      png(Ihdr(2, 1, 16, 0), {{"tRNS", {0x12, 0x34}}}, {0, 0x12, 0x34, 0x12, 0x35}), true, 2, 1,
      {0x12, 0x12, 0x12, 0, 0x12, 0x12, 0x12, A});
  // The key 0x0105 is 261, beyond any 8-bit sample, so sample 5 does not match its low byte.
  add("Grey8KeyAbove255NeverMatches", png(Ihdr(1, 1, 8, 0), {{"tRNS", {0x01, 0x05}}}, {0, 0x05}),
      true, 1, 1, {5, 5, 5, A});
  // Key (1, 2, 3): the first pixel matches all three channels, the second differs in blue only.
  add("Rgb8Key", png(Ihdr(2, 1, 8, 2), {{"tRNS", {0, 1, 0, 2, 0, 3}}}, {0, 1, 2, 3, 1, 2, 4}), true,
      2, 1, {1, 2, 3, 0, 1, 2, 4, A});
  // The second pixel's blue is 0x0304 against the key's 0x0303: only the low byte differs, and it
  // stays opaque.
  add("Rgb16KeyAllChannels",
      png(Ihdr(2, 1, 16, 2), {{"tRNS", {1, 1, 2, 2, 3, 3}}},
          {0, 1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 4}),
      true, 2, 1, {1, 2, 3, 0, 1, 2, 3, A});
  // Grey goes to all three colour channels, and alpha is kept; at 16 bits both take their high
  // bytes.
  add("GreyAlpha8", png(Ihdr(1, 1, 8, 4), {}, {0, 7, 9}), true, 1, 1, {7, 7, 7, 9});
  add("GreyAlpha16", png(Ihdr(1, 1, 16, 4), {}, {0, 7, 0xFF, 9, 0xFF}), true, 1, 1, {7, 7, 7, 9});
  add("Rgba16HighBytes", png(Ihdr(1, 1, 16, 6), {}, {0, 1, 9, 2, 9, 3, 9, 4, 9}), true, 1, 1,
      {1, 2, 3, 4});
  add("Rgb16Raw", png(Ihdr(1, 1, 16, 2), {}, {0, 1, 9, 2, 9, 3, 9}), false, 1, 1,
      {1, 9, 2, 9, 3, 9});
  const Bytes plte = {10, 11, 12, 20, 21, 22, 30, 31, 32};
  // tRNS covers only entry 0; entries 1 and 2 stay opaque.
  add("PaletteShortTrns", png(Ihdr(3, 1, 8, 3), {{"PLTE", plte}, {"tRNS", {5}}}, {0, 0, 1, 2}),
      true, 3, 1, {10, 11, 12, 5, 20, 21, 22, A, 30, 31, 32, A});
  // The second PLTE resets entry 0's alpha to opaque.
  add("PaletteLaterPlteResetsAlpha",
      png(Ihdr(1, 1, 8, 3), {{"PLTE", plte}, {"tRNS", {5}}, {"PLTE", plte}}, {0, 0}), true, 1, 1,
      {10, 11, 12, A});
  // 0b10010000 holds 2-bit indices 2, 1 and 0, then one unused slot.
  add("Palette2Bit", png(Ihdr(3, 1, 2, 3), {{"PLTE", plte}}, {0, 0b10010000}), true, 3, 1,
      {30, 31, 32, A, 20, 21, 22, A, 10, 11, 12, A});
  // The unused fourth slot is 11 in the file but comes out as 00 in raw output.
  add("PaletteRaw", png(Ihdr(3, 1, 2, 3), {{"PLTE", plte}}, {0, 0b10010011}), false, 3, 1,
      {0b10010000});
  // Rows of 3 one-bit pixels: 101 and 011, padding bits set in the file, back to back in raw.
  add("Raw1Bit3x2", png(Ihdr(3, 2, 1, 0), {}, {0, 0b10111111, 0, 0b01111111}), false, 3, 2,
      {0b10101100});
  // Rows 1 2 3 and 4 5 6 at 4 bits: the F nibbles padding each row are dropped, so the second row
  // starts mid-byte.
  add("Raw4Bit3x2", png(Ihdr(3, 2, 4, 0), {}, {0, 0x12, 0x3F, 0, 0x45, 0x6F}), false, 3, 2,
      {0x12, 0x34, 0x56});
  // Each of the three rows is only its filter byte, and the output is empty.
  add("ZeroWidth", png(Ihdr(0, 3, 8, 0), {}, {0, 0, 0}), true, 0, 3, {});
  // With no rows every Adam7 pass is empty, so empty image data decodes.
  add("ZeroHeightInterlaced", png(Ihdr(5, 0, 8, 0, 1), {}, {}), true, 5, 0, {});

  // Filters on a 2x2 RGB image (3 bytes per pixel): each type undone against the row above.
  const Bytes first = {0, 10, 20, 30, 40, 50, 60};
  auto rgb2x2 = [&png, &first](Bytes second) {
    return png(Ihdr(2, 2, 8, 2), {}, Concat(first, second));
  };
  const Bytes top = {10, 20, 30, A, 40, 50, 60, A};
  // Sub adds the byte 3 to the left: 1, 2, 3, then 1 + 1, 1 + 2, 1 + 3.
  add("FilterSub", rgb2x2({1, 1, 2, 3, 1, 1, 1}), true, 2, 2,
      Concat(top, {1, 2, 3, A, 2, 3, 4, A}));
  // Up adds the byte above: 10 + 1 = 11, up to 60 + 1 = 61.
  add("FilterUp", rgb2x2({2, 1, 2, 3, 1, 1, 1}), true, 2, 2,
      Concat(top, {11, 22, 33, A, 41, 51, 61, A}));
  // Average adds floor((left + above) / 2), with left 0 for the first pixel: 1 + 10 / 2 = 6.
  add("FilterAverage", rgb2x2({3, 1, 2, 3, 1, 1, 1}), true, 2, 2,
      Concat(top, {6, 12, 18, A, 1 + (6 + 40) / 2, 1 + (12 + 50) / 2, 1 + (18 + 60) / 2, A}));
  // Paeth: the first pixel adds the one above; for the second, left 11, above 40 and upper-left
  // 10 predict 41, nearest to the one above.
  add("FilterPaeth", rgb2x2({4, 1, 2, 3, 1, 1, 1}), true, 2, 2,
      Concat(top, {11, 22, 33, A, 41, 51, 61, A}));
  // Up on the second row gives 200 + 100 = 300, kept modulo 256: 44.
  add("FilterWraps", png(Ihdr(1, 2, 8, 0), {}, {0, 200, 2, 100}), true, 1, 2,
      {200, 200, 200, A, 44, 44, 44, A});

  // Inflate features: literals 286 and 287 are skipped, copies overlap, blocks of all kinds.
  add("Literals286And287Skipped", SimplePng(kGreyIhdr, Deflate(Fixed({0, 286, 0x80, 287, 256}))),
      true, 1, 1, {0x80, 0x80, 0x80, A});
  Bytes sevens(6 * 4, 7);
  for (size_t i = 3; i < sevens.size(); i += 4) sevens[i] = A;
  // Symbol 259 is length 5, and distance code 0 is distance 1. Output: 0, 7, then five 7s, each
  // copied from the byte just written: 1 + 6 bytes.
  add("OverlappingCopy",  // 7, then 5 more copied from distance 1
      SimplePng(Ihdr(6, 1, 8, 0), Deflate(Fixed({0, 7, 259}).Code(0, 5).FixedSymbol(256))), true, 6,
      1, sevens);
  // After 0 and 9, length 3 from distance 2 (code 1) copies 0, 9, 0, giving pixels 9, 0, 9, 0.
  add("CopyFromAsFarAsOutput",
      SimplePng(Ihdr(4, 1, 8, 0), Deflate(Fixed({0, 9, 257}).Code(1, 5).FixedSymbol(256))), true, 4,
      1, {9, 9, 9, A, 0, 0, 0, A, 9, 9, 9, A, 0, 0, 0, A});
  {
    BitWriter stored_then_fixed;
    // BFINAL 0, BTYPE 0 (stored), then skip to a byte boundary where LEN begins.
    stored_then_fixed.Bits(0, 1).Bits(0, 2).Align();
    // LEN 1 and NLEN 0xFFFE, little-endian, as Bits writes the low bits first.
    stored_then_fixed.Bits(1, 16).Bits(0xFFFE, 16).Bits(0, 8);  // one byte: filter type 0
    // A second, final block with fixed codes carries the pixel and ends the stream.
    stored_then_fixed.Bits(1, 1).Bits(1, 2).FixedSymbol(0x80).FixedSymbol(256);
    add("StoredThenFixedBlock", SimplePng(kGreyIhdr, Deflate(stored_then_fixed)), true, 1, 1,
        {0x80, 0x80, 0x80, A});
  }
  {
    // Symbols 0 and 65 get length 2 and 256 gets length 1, with one unused distance length: 65 + 1
    // + 190 + 1 + 1 = 258.
    BitWriter w = Dynamic(257, 1);  // 0 = 10, 65 = 11, 256 = 0
    Length(w, 2);
    Zeros(w, 64);
    Length(w, 2);
    Zeros(w, 190);
    Length(w, 1);
    Length(w, 0);
    // Filter byte 0 (10), literal 65 (11), end of block (0).
    w.Code(0b10, 2).Code(0b11, 2).Code(0b0, 1);
    add("DynamicBlock", SimplePng(kGreyIhdr, Deflate(w)), true, 1, 1, {65, 65, 65, A});
  }
  // Bytes after the final deflate block are never looked at.
  add("DataAfterFinalBlockIgnored",
      SimplePng(kGreyIhdr, Concat(ZlibStored({0, 0x80}), {0xDE, 0xAD, 0xBE, 0xEF})), true, 1, 1,
      {0x80, 0x80, 0x80, A});
  // Scanline data beyond the image's one row is ignored.
  add("ExtraScanlineDataIgnored", SimplePng(kGreyIhdr, ZlibStored({0, 0x80, 1, 2, 3})), true, 1, 1,
      {0x80, 0x80, 0x80, A});
  return cases;
}

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class PixelTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelTest, DecodesToItsPixels) {
  const PixelCase& c = GetParam();
  const Decoded d = DecodeExact(c.png, c.convert_to_rgba);
  // Stops on a failed decode, since its output would make the later comparisons meaningless.
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(d.width, c.width);
  EXPECT_EQ(d.height, c.height);
  EXPECT_THAT(d.pixels, ElementsAreArray(c.pixels));
}

INSTANTIATE_TEST_SUITE_P(Files, PixelTest, ::testing::ValuesIn(PixelCases()),
                         [](const auto& info) { return info.param.name; });

// Random rows for a `width` x `height` image of `bits_per_pixel`, in the PNG row layout.
Bytes RandomRows(uint32_t width, uint32_t height, int bits_per_pixel, uint32_t seed) {
  std::mt19937 rng(seed);
  // Each row is ceil(width * bits / 8) bytes with no filter byte. A 13-pixel RGB row is 39 bytes.
  Bytes rows(height * ((size_t{width} * bits_per_pixel + 7) / 8));
  // A fixed seed makes every run produce the same bytes.
  for (uint8_t& b : rows) b = static_cast<uint8_t>(rng());
  return rows;
}

// Each chunk of `png` in file order (the signature skipped).
std::vector<Chunk> ChunksOf(const Bytes& png) {
  std::vector<Chunk> chunks;
  // Each frame is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC. The walk
  // stops when fewer than 12 bytes remain.
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const uint32_t length = uint32_t{png[pos]} << 24 | uint32_t{png[pos + 1]} << 16 |
                            uint32_t{png[pos + 2]} << 8 | png[pos + 3];
    chunks.push_back({std::string(png.begin() + pos + 4, png.begin() + pos + 8),
                      Bytes(png.begin() + pos + 8, png.begin() + pos + 8 + length)});
    // Steps over the length, type and CRC (12 bytes) plus the data; the CRC itself is never kept.
    pos += 12 + length;
  }
  return chunks;
}

struct ImageKind {
  int color_type;
  int bit_depth;
  uint32_t width, height;
};
void PrintTo(const ImageKind& k, std::ostream* os) {
  *os << "type " << k.color_type << " depth " << k.bit_depth << " " << k.width << "x" << k.height;
}

png_testing::LibpngImage RandomImage(const ImageKind& kind) {
  // Samples per pixel, indexed by colour type: grey 1, RGB 3, palette 1, grey+alpha 2, RGBA 4.
  // Invalid types get 0.
  static constexpr int kSamples[7] = {1, 0, 3, 1, 2, 0, 4};
  png_testing::LibpngImage image;
  image.width = kind.width;
  image.height = kind.height;
  image.bit_depth = kind.bit_depth;
  image.color_type = kind.color_type;
  // The seed mixes the sizes and depth, so each kind gets its own rows.
  image.rows = RandomRows(kind.width, kind.height, kind.bit_depth * kSamples[kind.color_type],
                          kind.width * 131 + kind.height * 7 + kind.bit_depth);
  if (kind.color_type == 3) {  // every index has an entry; a few entries get alpha
    // 2^depth entries of three bytes each, so no index can be out of range.
    image.palette = RandomRows(3, 1 << kind.bit_depth, 8, 99);
    // Only indices 0, 1 and 2 get alpha; the rest are opaque.
    image.trns = {0, 128, 255};
  }
  return image;
}

class InterlaceTest : public ::testing::TestWithParam<ImageKind> {};

// The same picture stored interlaced and not decodes to identical output, raw and RGBA, and the
// interlaced RGBA matches libpng. Small sizes leave some of the seven passes empty.
TEST_P(InterlaceTest, InterlacedEqualsNonInterlaced) {
  png_testing::LibpngImage image = RandomImage(GetParam());
  const Bytes plain = png_testing::LibpngEncode(image);
  image.interlaced = true;
  const Bytes interlaced = png_testing::LibpngEncode(image);
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(interlaced.empty());
  // Byte 28 is the IHDR interlace byte: 8 signature + 4 length + 4 type + 12 bytes into the data.
  ASSERT_EQ(interlaced[28], 1);

  for (const bool convert : {true, false}) {
    SCOPED_TRACE(convert ? "RGBA" : "raw");
    // Plain and interlaced files must give identical output, raw packing included.
    const Decoded a = DecodeExact(plain, convert);
    const Decoded b = DecodeExact(interlaced, convert);
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(a.pixels, b.pixels);
  }
  // libpng decodes the interlaced file to RGBA as the reference.
  const png_testing::LibpngResult reference = png_testing::LibpngDecodeRgba(interlaced);
  ASSERT_TRUE(reference.ok) << reference.error;
  EXPECT_EQ(DecodeExact(interlaced, true).pixels, reference.pixels);
}

std::vector<ImageKind> InterlaceKinds() {
  // Every colour type and depth combination the format allows: 15 formats.
  const std::pair<int, int> formats[] = {{0, 1}, {0, 2},  {0, 4},  {0, 8}, {0, 16},
                                         {2, 8}, {2, 16}, {3, 1},  {3, 2}, {3, 4},
                                         {3, 8}, {4, 8},  {4, 16}, {6, 8}, {6, 16}};
  // Sizes of 1 to 33 pixels, from single pixels to several 8x8 Adam7 tiles: 8 sizes, so 120 cases.
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {2, 3}, {5, 1},  {1, 9},
                                                 {8, 8}, {9, 9}, {13, 7}, {33, 17}};
  std::vector<ImageKind> kinds;
  for (const auto& [type, depth] : formats) {
    for (const auto& [w, h] : sizes) kinds.push_back({type, depth, w, h});
  }
  return kinds;
}

INSTANTIATE_TEST_SUITE_P(Images, InterlaceTest, ::testing::ValuesIn(InterlaceKinds()),
                         [](const auto& info) {
                           const ImageKind& k = info.param;
                           return "Type" + std::to_string(k.color_type) + "Depth" +
                                  std::to_string(k.bit_depth) + "_" + std::to_string(k.width) +
                                  "x" + std::to_string(k.height);
                         });

// A 13x11 RGB image's zlib stream, and its file with the stream in IDAT chunks of `sizes`
// (cycled; 0 makes an empty IDAT), optionally with a text chunk between them.
Bytes SplitPng(const Bytes& zlib_data, const std::vector<size_t>& sizes, bool text_between) {
  // 13x11 RGB at 8 bits, matching the rows SplitIdatTest compresses.
  std::vector<Chunk> chunks = {Ihdr(13, 11, 8, 2)};
  size_t pos = 0;
  for (size_t i = 0; pos < zlib_data.size(); ++i) {
    // The last chunk takes whatever is left, even when that is less than its size.
    const size_t n = std::min(sizes[i % sizes.size()], zlib_data.size() - pos);
    chunks.push_back({"IDAT", Bytes(zlib_data.begin() + pos, zlib_data.begin() + pos + n)});
    // A text chunk follows every IDAT, including the last one.
    if (text_between) chunks.push_back({"tEXt", {'k', 0, 'v'}});
    pos += n;
  }
  chunks.push_back({"IEND", {}});
  return AssemblePng(chunks);
}

struct SplitCase {
  std::string name;
  std::vector<size_t> sizes;
  bool text_between;
};

class SplitIdatTest : public ::testing::TestWithParam<SplitCase> {};

// Image data split over IDAT chunks at any byte boundaries decodes as if it were one chunk.
TEST_P(SplitIdatTest, DecodesAsOneChunk) {
  // Eleven 39-byte rows are turned into scanlines, then compressed.
  const Bytes zlib_data = ZlibCompress(png_testing::Unfiltered(RandomRows(13, 11, 24, 5), 39));
  // The same stream in one IDAT is the reference.
  const Decoded whole = DecodeExact(SimplePng(Ihdr(13, 11, 8, 2), zlib_data), true);
  ASSERT_EQ(whole.result, 0);
  const Decoded split =
      DecodeExact(SplitPng(zlib_data, GetParam().sizes, GetParam().text_between), true);
  ASSERT_EQ(split.result, 0);
  EXPECT_EQ(split.pixels, whole.pixels);
}

INSTANTIATE_TEST_SUITE_P(Splits, SplitIdatTest,
                         ::testing::Values(SplitCase{"OneByteEach", {1}, false},
                                           SplitCase{"HeaderSplit", {1, 1000}, false},
                                           SplitCase{"Primes", {2, 3, 5, 7, 11, 13}, false},
                                           SplitCase{"EmptyChunksBetween", {0, 4, 0, 9}, false},
                                           SplitCase{"TextChunksBetween", {17}, true}),
                         [](const auto& info) { return info.param.name; });

// CRCs and the Adler-32 are never checked: corrupting them changes nothing.
TEST(DecodePngTest, CrcsAndAdlerAreIgnored) {
  // Palette type at 4 bits, 9x5, so the file also has PLTE and tRNS.
  png_testing::LibpngImage image = RandomImage({3, 4, 9, 5});
  const Bytes png = png_testing::LibpngEncode(image);
  const Decoded expected = DecodeExact(png, true);
  ASSERT_EQ(expected.result, 0);

  const std::vector<Chunk> chunks = ChunksOf(png);
  ASSERT_GE(chunks.size(), 5u);  // IHDR, PLTE, tRNS, IDAT, IEND
  Bytes all_crcs_wrong = AssemblePng(chunks);
  // `pos` starts after the signature, and each step passes length, type and data to reach that
  // chunk's CRC.
  for (size_t pos = 8, i = 0; i < chunks.size(); ++i) {
    pos += 8 + chunks[i].data.size();
    all_crcs_wrong[pos] ^= 0xFF;  // the CRC's first byte
    pos += 4;
  }
  // libpng refuses the file, which shows the CRCs really are wrong.
  ASSERT_EQ(png_testing::LibpngDecodeRgba(all_crcs_wrong).ok, false);
  EXPECT_EQ(DecodeExact(all_crcs_wrong, true).pixels, expected.pixels);

  std::vector<Chunk> adler_wrong = chunks, adler_missing = chunks;
  // With a single IDAT, its last four bytes are the whole Adler-32.
  ASSERT_EQ(
      std::count_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "IDAT"; }),
      1);
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].type != "IDAT") continue;
    // Alters the last Adler byte.
    adler_wrong[i].data.back() ^= 0x55;
    // Drops the Adler-32 entirely, so the stream ends with the final deflate block.
    adler_missing[i].data.resize(chunks[i].data.size() - 4);
  }
  EXPECT_EQ(DecodeExact(AssemblePng(adler_wrong), true).pixels, expected.pixels);
  EXPECT_EQ(DecodeExact(AssemblePng(adler_missing), true).pixels, expected.pixels);
}

}  // namespace
}  // namespace nuvela
