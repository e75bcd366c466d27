// File: png/inflate.cc
//
// RFC 1950/1951 decompression. Huffman codes are binary trees walked one bit at a time (no
// lookup tables); every read is bounds-checked against the input and reported with its own code.
#include "png/inflate.h"

#include <algorithm>
#include <cstring>

#include "png/decode_png.h"

namespace nuvela::png_internal {
namespace {

constexpr int kMaxCodeLength = 15;
constexpr int kNumLitLenSymbols = 288;  // 0..255 literals, 256 end of block, 257..287 lengths
constexpr int kNumDistSymbols = 32;     // 30 and 31 exist in the fixed code but are invalid
constexpr int kNumCodeLengthSymbols = 19;

// Order in which a dynamic block lists the code lengths of the code-length code (RFC 1951 3.2.7).
constexpr uint8_t kCodeLengthOrder[kNumCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                             11, 4,  12, 3, 13, 2, 14, 1, 15};
// Length symbols 257..285: base length and extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance symbols 0..29: base distance and extra bits.
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Deflate packs at most 258 bytes into 2 bits (one length and one distance code of 1 bit each),
// so no input byte inflates to more than this many bytes.
constexpr size_t kMaxInflateRatio = 1032;
// The first allocation never exceeds this; beyond it the output grows as data arrives.
constexpr size_t kMaxInitialOutput = size_t{256} << 20;

inline uint64_t LoadLittleEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Reads the input least significant bit first, as deflate packs it.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Makes at least `n` (at most 32) bits available; false if the input has fewer left.
  bool Ensure(unsigned n) {
    if (count_ >= n) return true;
    Refill();
    return count_ >= n;
  }
  // REQUIRES: Ensure(1) returned true since the last take.
  unsigned TakeBit() {
    const unsigned bit = buffer_ & 1;
    buffer_ >>= 1;
    --count_;
    return bit;
  }
  // REQUIRES: Ensure(n) returned true since the last take.
  unsigned TakeBits(unsigned n) {
    const unsigned bits = static_cast<unsigned>(buffer_ & ((uint64_t{1} << n) - 1));
    buffer_ >>= n;
    count_ -= n;
    return bits;
  }
  // Drops the bits up to the next byte boundary and returns the offset of that byte; the reader
  // then continues at `Seek`'s offset.
  size_t AlignToByte() const { return pos_ - count_ / 8; }
  void Seek(size_t offset) {
    pos_ = offset;
    buffer_ = 0;
    count_ = 0;
  }

 private:
  void Refill() {
    if (size_ - pos_ >= 8) {
      // Bits above count_ afterwards are the next byte's low bits: the next refill ORs the same
      // values over them, so they need no masking.
      buffer_ |= LoadLittleEndian64(data_ + pos_) << count_;
      pos_ += (63 - count_) >> 3;
      count_ |= 56;
    } else {
      while (count_ <= 56 && pos_ < size_) {
        buffer_ |= uint64_t{data_[pos_++]} << count_;
        count_ += 8;
      }
    }
  }

  const uint8_t* const data_;
  const size_t size_;
  size_t pos_ = 0;       // next byte to load
  uint64_t buffer_ = 0;  // loaded bits, next bit lowest
  unsigned count_ = 0;   // valid bits in buffer_
};

// A canonical Huffman code (RFC 1951 3.2.2) as a binary tree.
class HuffmanTree {
 public:
  // Entries of the node array: no code, a leaf (kLeaf | symbol) or the index of a child node.
  static constexpr uint16_t kEmpty = 0xFFFF;
  static constexpr uint16_t kLeaf = 0x8000;

  // Builds the code of `lengths[0..count)` (0 = symbol unused). Incomplete codes are allowed;
  // over-subscribed ones fail with kPngInflateOverSubscribed.
  int Build(const uint8_t* lengths, int count) {
    int length_count[kMaxCodeLength + 1] = {};
    for (int s = 0; s < count; ++s) ++length_count[lengths[s]];
    length_count[0] = 0;
    int left = 1;  // codes still free at the current length
    for (int len = 1; len <= kMaxCodeLength; ++len) {
      left = 2 * left - length_count[len];
      if (left < 0) return kPngInflateOverSubscribed;
    }
    uint32_t next_code[kMaxCodeLength + 1] = {};
    for (int len = 1; len <= kMaxCodeLength; ++len) {
      next_code[len] = (next_code[len - 1] + length_count[len - 1]) << 1;
    }
    // Lengths within the code space give prefix-free codes, so no insertion meets a leaf.
    nodes_.assign(2, kEmpty);
    for (int s = 0; s < count; ++s) {
      const int len = lengths[s];
      if (len == 0) continue;
      const uint32_t code = next_code[len]++;
      size_t node = 0;
      for (int i = len - 1; i > 0; --i) {  // code bits from the most significant down
        const size_t slot = 2 * node + ((code >> i) & 1);
        if (nodes_[slot] == kEmpty) {
          nodes_[slot] = static_cast<uint16_t>(nodes_.size() / 2);
          nodes_.insert(nodes_.end(), 2, kEmpty);
        }
        node = nodes_[slot];
      }
      nodes_[2 * node + (code & 1)] = static_cast<uint16_t>(kLeaf | s);
    }
    return kPngOk;
  }

  // Reads one symbol; a negative result is the negated failure code.
  int Decode(BitReader& in) const {
    const uint16_t* nodes = nodes_.data();
    unsigned node = 0;
    if (in.Ensure(kMaxCodeLength)) {  // no code is longer: walk without further checks
      for (;;) {
        const uint16_t entry = nodes[2 * node + in.TakeBit()];
        if (entry >= kLeaf) return entry == kEmpty ? -kPngInflateInvalidCode : entry - kLeaf;
        node = entry;
      }
    }
    for (;;) {
      if (!in.Ensure(1)) return -kPngInflateTruncatedCode;
      const uint16_t entry = nodes[2 * node + in.TakeBit()];
      if (entry >= kLeaf) return entry == kEmpty ? -kPngInflateInvalidCode : entry - kLeaf;
      node = entry;
    }
  }

 private:
  std::vector<uint16_t> nodes_;  // children of node n at 2n (bit 0) and 2n + 1 (bit 1)
};

class Inflater {
 public:
  // The first `limit` bytes out are kept; the rest are inflated and counted only.
  Inflater(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>& out)
      : data_(data), size_(size), limit_(limit), in_(data, size), out_(out) {}

  int Run(size_t size_hint) {
    out_.clear();
    out_.resize(size_hint);
    while (true) {
      if (!in_.Ensure(3)) return kPngInflateNoBlockHeader;
      const bool final_block = in_.TakeBit();
      int result = kPngOk;
      switch (in_.TakeBits(2)) {
        case 0:
          result = StoredBlock();
          break;
        case 1:
          result = FixedBlock();
          break;
        case 2:
          result = DynamicBlock();
          break;
        default:
          return kPngInflateBadBlockType;
      }
      if (result != kPngOk) return result;
      if (final_block) break;
    }
    out_.resize(std::min(written_, limit_));
    return kPngOk;
  }

 private:
  // Output bytes from the next one on that are kept, of the `n` that follow.
  size_t Kept(size_t n) const { return written_ >= limit_ ? 0 : std::min(n, limit_ - written_); }

  // Makes room for the kept part of `n` more output bytes; returns that part's length.
  size_t Reserve(size_t n) {
    const size_t kept = Kept(n);
    if (out_.size() - written_ < kept) {
      out_.resize(std::min(limit_, std::max({2 * out_.size(), written_ + n, size_t{1} << 16})));
    }
    return kept;
  }

  int StoredBlock() {
    const size_t start = in_.AlignToByte();
    const size_t left = size_ - start;
    if (left < 4) return kPngInflateNoBlockHeader;
    const uint8_t* p = data_ + start;
    const unsigned len = p[0] | p[1] << 8;
    const unsigned nlen = p[2] | p[3] << 8;
    if (len + nlen != 0xFFFF) return kPngInflateBadStoredLength;
    if (left - 4 < len) return kPngInflateStoredPastEnd;
    if (const size_t kept = Reserve(len)) std::memcpy(out_.data() + written_, p + 4, kept);
    written_ += len;
    in_.Seek(start + 4 + len);
    return kPngOk;
  }

  int FixedBlock() {
    if (!fixed_built_) {
      uint8_t lengths[kNumLitLenSymbols];
      std::fill(lengths, lengths + 144, 8);
      std::fill(lengths + 144, lengths + 256, 9);
      std::fill(lengths + 256, lengths + 280, 7);
      std::fill(lengths + 280, lengths + 288, 8);
      fixed_lit_.Build(lengths, kNumLitLenSymbols);
      std::fill(lengths, lengths + kNumDistSymbols, 5);
      fixed_dist_.Build(lengths, kNumDistSymbols);
      fixed_built_ = true;
    }
    return HuffmanData(fixed_lit_, fixed_dist_);
  }

  int DynamicBlock() {
    if (!in_.Ensure(14)) return kPngInflateNoDynamicHeader;
    const int hlit = in_.TakeBits(5) + 257;
    const int hdist = in_.TakeBits(5) + 1;
    const int hclen = in_.TakeBits(4) + 4;
    uint8_t code_length_lengths[kNumCodeLengthSymbols] = {};
    for (int i = 0; i < hclen; ++i) {
      if (!in_.Ensure(3)) return kPngInflateNoDynamicHeader;
      code_length_lengths[kCodeLengthOrder[i]] = in_.TakeBits(3);
    }
    HuffmanTree code_length_code;
    if (int r = code_length_code.Build(code_length_lengths, kNumCodeLengthSymbols)) return r;

    // Literal/length and distance code lengths form one sequence; repeats may cross between them.
    uint8_t lengths[kNumLitLenSymbols + kNumDistSymbols] = {};
    const int total = hlit + hdist;
    int i = 0;
    while (i < total) {
      const int symbol = code_length_code.Decode(in_);
      if (symbol < 0) return -symbol;
      if (symbol < 16) {
        lengths[i++] = symbol;
        continue;
      }
      int repeat;
      uint8_t value = 0;
      int past_end_code;
      if (symbol == 16) {
        if (i == 0) return kPngInflateRepeatWithoutLength;
        if (!in_.Ensure(2)) return kPngInflateNoRepeatBits;
        repeat = 3 + in_.TakeBits(2);
        value = lengths[i - 1];
        past_end_code = kPngInflateRepeatPastEnd;
      } else if (symbol == 17) {
        if (!in_.Ensure(3)) return kPngInflateNoRepeatBits;
        repeat = 3 + in_.TakeBits(3);
        past_end_code = kPngInflateShortZerosPastEnd;
      } else {  // 18: the code-length code has no symbol above it
        if (!in_.Ensure(7)) return kPngInflateNoRepeatBits;
        repeat = 11 + in_.TakeBits(7);
        past_end_code = kPngInflateLongZerosPastEnd;
      }
      if (repeat > total - i) return past_end_code;
      std::fill(lengths + i, lengths + i + repeat, value);
      i += repeat;
    }
    if (lengths[256] == 0) return kPngInflateNoEndOfBlock;
    if (int r = lit_.Build(lengths, hlit)) return r;
    if (int r = dist_.Build(lengths + hlit, hdist)) return r;
    return HuffmanData(lit_, dist_);
  }

  // Decodes the symbols of a Huffman-coded block up to its end-of-block symbol.
  int HuffmanData(const HuffmanTree& lit, const HuffmanTree& dist) {
    while (true) {
      const int symbol = lit.Decode(in_);
      if (symbol < 0) return -symbol;
      if (symbol < 256) {
        if (Reserve(1)) out_[written_] = static_cast<uint8_t>(symbol);
        ++written_;
        continue;
      }
      if (symbol == 256) return kPngOk;
      if (symbol > 285) continue;  // 286 and 287 carry no length: skipped
      const int length_index = symbol - 257;
      if (!in_.Ensure(kLengthExtra[length_index])) return kPngInflateNoExtraBits;
      const size_t length = kLengthBase[length_index] + in_.TakeBits(kLengthExtra[length_index]);
      const int dist_symbol = dist.Decode(in_);
      if (dist_symbol < 0) return -dist_symbol;
      if (dist_symbol > 29) return kPngInflateBadDistanceSymbol;
      if (!in_.Ensure(kDistExtra[dist_symbol])) return kPngInflateNoExtraBits;
      const size_t distance = kDistBase[dist_symbol] + in_.TakeBits(kDistExtra[dist_symbol]);
      if (distance > written_) return kPngInflateDistanceTooFar;
      if (const size_t kept = Reserve(length)) {
        uint8_t* to = out_.data() + written_;
        const uint8_t* from = to - distance;
        if (distance >= kept) {
          std::memcpy(to, from, kept);
        } else {
          for (size_t k = 0; k < kept; ++k) to[k] = from[k];  // overlapping: repeats a pattern
        }
      }
      written_ += length;
    }
  }

  const uint8_t* const data_;  // stored blocks read their bytes directly
  const size_t size_;
  const size_t limit_;
  BitReader in_;
  std::vector<uint8_t>& out_;  // the kept bytes, sized ahead of written_; trimmed at the end
  size_t written_ = 0;         // all bytes out, kept or not
  HuffmanTree lit_, dist_;
  HuffmanTree fixed_lit_, fixed_dist_;
  bool fixed_built_ = false;
};

}  // namespace

int ZlibDecompress(const uint8_t* data, size_t size, size_t needed, std::vector<uint8_t>& out) {
  if (size < 2) return kPngZlibTooShort;
  const unsigned cmf = data[0], flg = data[1];
  if ((cmf * 256 + flg) % 31 != 0) return kPngZlibBadCheck;
  if ((cmf & 15) != 8 || (cmf >> 4) > 7) return kPngZlibBadMethod;
  if (flg & 0x20) return kPngZlibPresetDictionary;
  const size_t deflate_size = size - 2;
  const size_t max_output =
      deflate_size > SIZE_MAX / kMaxInflateRatio ? SIZE_MAX : deflate_size * kMaxInflateRatio;
  Inflater inflater(data + 2, deflate_size, needed, out);
  return inflater.Run(std::min({needed, max_output, kMaxInitialOutput}));
}

}  // namespace nuvela::png_internal
