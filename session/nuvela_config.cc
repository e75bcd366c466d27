/*
 * Implements NuvelaConfig's logged construction and destruction, its optional lip texture path,
 * and encode(). encode() packs the four switches into byte 0 and the fourteen levels into bytes 1
 * to 14 of the owned buffer, each cut to its low byte, and then sets data_length to 15.
 */
#include "session/nuvela_config.h"

#include <algorithm>
#include <utility>

#include "session/log_sink.h"

namespace {

// The low 8 bits of `value`, two's complement: the blob carries levels without range checks.
uint8_t LowByte(int value) { return static_cast<uint8_t>(static_cast<unsigned int>(value) & 0xFF); }

}  // namespace

// The buffer is allocated here, so data() is non-null and encode() works on a new object.
NuvelaConfig::NuvelaConfig() : data_(std::make_unique<DataBuffer>()) {
  nuvela::LogLine("NuvelaConfig init");
}

NuvelaConfig::~NuvelaConfig() { nuvela::LogLine("NuvelaConfig dealloc"); }

const char* NuvelaConfig::lipTexturePath() const {
  return lipTexturePath_ ? lipTexturePath_->c_str() : nullptr;
}

void NuvelaConfig::setLipTexturePath(const char* path) {
  if (path == nullptr) {
    lipTexturePath_.reset();
  } else {
    lipTexturePath_ = path;
  }
}

void NuvelaConfig::encode() {
  uint8_t* blob = data();
  if (blob == nullptr) return;
  // Clearing all 128 bytes, not just 15, leaves the tail zero whatever the buffer held before.
  std::fill_n(blob, kDataCapacity, 0);
  // The flag bits are not in declaration order: lip, skin, V-line, colour.
  blob[0] = static_cast<uint8_t>((lipEnable() ? 1 : 0) | (skinSmoothEnable() ? 2 : 0) |
                                 (vlineEnable() ? 4 : 0) | (colorFilterEnable() ? 8 : 0));
  // Array index i goes to byte 1 + i, so this order fixes the layout: lipLevel, at index 13, lands
  // at byte 14.
  const int levels[] = {vlineLevel(),      skinSmoothLevel(), skinSmoothBright(), colorExposure(),
                        colorHighlights(), colorShadows(),    colorContrast(),    colorBrightness(),
                        colorSaturation(), colorVibrance(),   colorSharpness(),   colorVignette(),
                        colorAvgLum(),     lipLevel()};
  static_assert(1 + sizeof(levels) / sizeof(levels[0]) == kBlobLength, "blob layout");
  for (size_t i = 0; i < sizeof(levels) / sizeof(levels[0]); ++i) blob[1 + i] = LowByte(levels[i]);
  setData_length(kBlobLength);
}
