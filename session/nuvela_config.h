// File: session/nuvela_config.h
//
// The effect settings of a session, and their encoding into the 15-byte parameter blob that the
// session sends with every frame to the effect node.
//
//   auto config = std::make_shared<NuvelaConfig>();
//   config->setSkinSmoothEnable(true);
//   config->setSkinSmoothLevel(60);
//   config->encode();               // settings reach the graph only through encode()
//   session->updateConfig(config);
//
// Blob layout (offset: content), each level as the low 8 bits of its int (no clamping, so 200
// travels as 0xC8 and 256 as 0x00):
//   0: flags: bit 0 lip, bit 1 skin smoothing, bit 2 V-line, bit 3 colour filter, bits 4-7 zero
//   1: vlineLevel        2: skinSmoothLevel   3: skinSmoothBright  4: colorExposure
//   5: colorHighlights   6: colorShadows      7: colorContrast     8: colorBrightness
//   9: colorSaturation  10: colorVibrance    11: colorSharpness   12: colorVignette
//  13: colorAvgLum      14: lipLevel
// There is no header, version or checksum; the node accepts a blob of exactly 15 bytes.
//
// Not thread-safe: encode() rewrites the buffer in place, so it must not run while a frame
// submission that uses the same object reads it.
#ifndef SESSION_NUVELA_CONFIG_H_
#define SESSION_NUVELA_CONFIG_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class NuvelaConfig {
 public:
  // Capacity of the data buffer; encode() clears all of it and fills the first 15 bytes.
  static constexpr int kDataCapacity = 128;
  // Length of the blob that encode() writes.
  static constexpr int kBlobLength = 15;
  using DataBuffer = std::array<uint8_t, kDataCapacity>;

  // All switches off, all levels 0, no lip texture path, a new data buffer, data_length 0 (so
  // the node receives an empty blob, and every effect stays off, until encode() runs).
  NuvelaConfig();
  ~NuvelaConfig();
  NuvelaConfig(const NuvelaConfig&) = delete;
  NuvelaConfig& operator=(const NuvelaConfig&) = delete;

  // Writes the blob of the current values into data() and sets data_length to 15. Does nothing
  // when the object holds no data buffer.
  void encode();

  bool lipEnable() const { return lipEnable_; }
  void setLipEnable(bool value) { lipEnable_ = value; }
  bool vlineEnable() const { return vlineEnable_; }
  void setVlineEnable(bool value) { vlineEnable_ = value; }
  bool skinSmoothEnable() const { return skinSmoothEnable_; }
  void setSkinSmoothEnable(bool value) { skinSmoothEnable_ = value; }
  bool colorFilterEnable() const { return colorFilterEnable_; }
  void setColorFilterEnable(bool value) { colorFilterEnable_ = value; }

  // V-line strength 0..100; 0 turns the V-line pass off.
  int vlineLevel() const { return vlineLevel_; }
  void setVlineLevel(int value) { vlineLevel_ = value; }
  // Smoothing and whitening strengths 0..100; both 0 turn skin smoothing off.
  int skinSmoothLevel() const { return skinSmoothLevel_; }
  void setSkinSmoothLevel(int value) { skinSmoothLevel_ = value; }
  int skinSmoothBright() const { return skinSmoothBright_; }
  void setSkinSmoothBright(int value) { skinSmoothBright_ = value; }

  // Kept for the host only: nothing reads it, and it is not encoded. Copied; null clears it and
  // is what the getter returns when unset.
  const char* lipTexturePath() const;
  void setLipTexturePath(const char* path);

  // Colour filter values: signed percentages, 0 neutral.
  int colorExposure() const { return colorExposure_; }
  void setColorExposure(int value) { colorExposure_ = value; }
  int colorHighlights() const { return colorHighlights_; }
  void setColorHighlights(int value) { colorHighlights_ = value; }
  int colorShadows() const { return colorShadows_; }
  void setColorShadows(int value) { colorShadows_ = value; }
  int colorContrast() const { return colorContrast_; }
  void setColorContrast(int value) { colorContrast_ = value; }
  int colorBrightness() const { return colorBrightness_; }
  void setColorBrightness(int value) { colorBrightness_ = value; }
  int colorSaturation() const { return colorSaturation_; }
  void setColorSaturation(int value) { colorSaturation_ = value; }
  int colorVibrance() const { return colorVibrance_; }
  void setColorVibrance(int value) { colorVibrance_ = value; }
  int colorSharpness() const { return colorSharpness_; }
  void setColorSharpness(int value) { colorSharpness_ = value; }
  int colorVignette() const { return colorVignette_; }
  void setColorVignette(int value) { colorVignette_ = value; }
  int colorAvgLum() const { return colorAvgLum_; }
  void setColorAvgLum(int value) { colorAvgLum_ = value; }
  // Lip colour opacity in percent, 0..100.
  int lipLevel() const { return lipLevel_; }
  void setLipLevel(int value) { lipLevel_ = value; }

  // The blob buffer (kDataCapacity bytes), or null. Its first data_length() bytes are sent.
  uint8_t* data() { return data_ ? data_->data() : nullptr; }
  const uint8_t* data() const { return data_ ? data_->data() : nullptr; }
  // Takes ownership of `data` (may be null) and releases the buffer it replaces.
  void setData(std::unique_ptr<DataBuffer> data) { data_ = std::move(data); }
  // Number of valid blob bytes. The session sends min(max(data_length, 0), kDataCapacity) bytes,
  // so a value set by hand never makes it read outside the buffer.
  int data_length() const { return data_length_; }
  void setData_length(int value) { data_length_ = value; }

 private:
  bool lipEnable_ = false;
  bool vlineEnable_ = false;
  bool skinSmoothEnable_ = false;
  bool colorFilterEnable_ = false;
  int vlineLevel_ = 0;
  int skinSmoothLevel_ = 0;
  int skinSmoothBright_ = 0;
  std::optional<std::string> lipTexturePath_;
  int colorExposure_ = 0;
  int colorHighlights_ = 0;
  int colorShadows_ = 0;
  int colorContrast_ = 0;
  int colorBrightness_ = 0;
  int colorSaturation_ = 0;
  int colorVibrance_ = 0;
  int colorSharpness_ = 0;
  int colorVignette_ = 0;
  int colorAvgLum_ = 0;
  int lipLevel_ = 0;
  std::unique_ptr<DataBuffer> data_;
  int data_length_ = 0;
};

#endif  // SESSION_NUVELA_CONFIG_H_
