/*
 * Checks NuvelaConfig's blob encoding and buffer handling. A parameterized suite sets fields on a
 * fresh config, encodes it, and compares the 15 bytes and the zero tail with an expected vector.
 * The plain tests cover encoding repeatedly over stale bytes, settings reaching the blob only
 * through encode(), the copied lip texture path, replacing and removing the buffer, and the two
 * log lines of construction and destruction.
 */
#include "session/nuvela_config.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "session/log_sink.h"

namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The bytes that encode() leaves in the buffer: the blob (data_length bytes) and the rest.
std::vector<uint8_t> Blob(const NuvelaConfig& config) {
  // Takes data_length bytes from the start of the buffer, so after encode() it holds exactly the
  // blob; data() must be non-null.
  return std::vector<uint8_t>(config.data(), config.data() + config.data_length());
}
std::vector<uint8_t> Tail(const NuvelaConfig& config) {
  // The bytes from offset 15 to the end of the 128-byte capacity, which encode() must leave zero.
  return std::vector<uint8_t>(config.data() + NuvelaConfig::kBlobLength,
                              config.data() + NuvelaConfig::kDataCapacity);
}

struct BlobCase {
  const char* name;
  std::function<void(NuvelaConfig&)> set;
  std::vector<uint8_t> blob;
};
// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const BlobCase& c, std::ostream* os) { *os << c.name; }

class EncodeTest : public ::testing::TestWithParam<BlobCase> {};

TEST_P(EncodeTest, WritesTheFifteenByteBlob) {
  NuvelaConfig config;
  GetParam().set(config);
  config.encode();
  EXPECT_EQ(config.data_length(), 15);
  EXPECT_THAT(Blob(config), ElementsAreArray(GetParam().blob));
  // The tail check catches a level written past byte 14, or a clear that stops short.
  EXPECT_THAT(Tail(config), Each(0));
}

std::vector<uint8_t> Zeros() { return std::vector<uint8_t>(15, 0); }
// The expected blob for a case that differs from the defaults in one byte only.
std::vector<uint8_t> With(size_t offset, uint8_t value) {
  std::vector<uint8_t> blob = Zeros();
  blob[offset] = value;
  return blob;
}

// The wrapping cases follow LowByte: -30 becomes 256 - 30 = 226 = 0xE2 at byte 7, 300 becomes 300
// - 256 = 44 = 0x2C at byte 1, 200 stays 0xC8 at byte 2, and 256 becomes 0, so that blob is all
// zeros. The last case puts value i at byte i to pin every offset.
INSTANTIATE_TEST_SUITE_P(
    Settings, EncodeTest,
    ::testing::Values(
        BlobCase{"Defaults", [](NuvelaConfig&) {}, Zeros()},
        BlobCase{"LipOnly", [](NuvelaConfig& c) { c.setLipEnable(true); }, With(0, 0x01)},
        BlobCase{"SkinOnly", [](NuvelaConfig& c) { c.setSkinSmoothEnable(true); }, With(0, 0x02)},
        BlobCase{"VlineOnly", [](NuvelaConfig& c) { c.setVlineEnable(true); }, With(0, 0x04)},
        BlobCase{"ColorFilterOnly", [](NuvelaConfig& c) { c.setColorFilterEnable(true); },
                 With(0, 0x08)},
        BlobCase{"AllSwitches",
                 [](NuvelaConfig& c) {
                   c.setLipEnable(true);
                   c.setVlineEnable(true);
                   c.setSkinSmoothEnable(true);
                   c.setColorFilterEnable(true);
                 },
                 With(0, 0x0F)},
        BlobCase{"ContrastNegative", [](NuvelaConfig& c) { c.setColorContrast(-30); },
                 With(7, 0xE2)},
        BlobCase{"LipLevelTravelsLast", [](NuvelaConfig& c) { c.setLipLevel(100); },
                 With(14, 0x64)},
        BlobCase{"VlineLevelWraps", [](NuvelaConfig& c) { c.setVlineLevel(300); }, With(1, 0x2C)},
        BlobCase{"LevelWrapsToNegative", [](NuvelaConfig& c) { c.setSkinSmoothLevel(200); },
                 With(2, 0xC8)},
        BlobCase{"LevelWrapsToZero", [](NuvelaConfig& c) { c.setColorVignette(256); }, Zeros()},
        BlobCase{"LipTexturePathIsNotEncoded",
                 [](NuvelaConfig& c) { c.setLipTexturePath("lips.png"); }, Zeros()},
        BlobCase{"EveryLevelInItsPlace",
                 [](NuvelaConfig& c) {
                   c.setVlineLevel(1);
                   c.setSkinSmoothLevel(2);
                   c.setSkinSmoothBright(3);
                   c.setColorExposure(4);
                   c.setColorHighlights(5);
                   c.setColorShadows(6);
                   c.setColorContrast(7);
                   c.setColorBrightness(8);
                   c.setColorSaturation(9);
                   c.setColorVibrance(10);
                   c.setColorSharpness(11);
                   c.setColorVignette(12);
                   c.setColorAvgLum(13);
                   c.setLipLevel(14);
                 },
                 std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NuvelaConfigTest, NewObjectHoldsEmptyBlobUntilEncoded) {
  NuvelaConfig config;
  EXPECT_NE(config.data(), nullptr);
  EXPECT_EQ(config.data_length(), 0);
  EXPECT_EQ(config.lipTexturePath(), nullptr);
}

TEST(NuvelaConfigTest, EncodeIsRepeatableAndClearsStaleBytes) {
  NuvelaConfig config;
  // Filling the buffer with 0xAB first shows that encode() clears the bytes it does not set, and
  // encoding twice gives the same blob.
  std::fill_n(config.data(), NuvelaConfig::kDataCapacity, 0xAB);
  config.setLipEnable(true);
  config.setLipLevel(90);
  config.encode();
  const std::vector<uint8_t> first = Blob(config);
  config.encode();
  EXPECT_EQ(Blob(config), first);
  EXPECT_THAT(Tail(config), Each(0));
}

TEST(NuvelaConfigTest, ChangesReachTheBlobOnlyThroughEncode) {
  NuvelaConfig config;
  config.encode();
  config.setVlineEnable(true);
  // setVlineEnable changes only the field; byte 0 keeps the old encoding until encode() runs
  // again.
  EXPECT_EQ(config.data()[0], 0);
  config.encode();
  EXPECT_EQ(config.data()[0], 0x04);
}

TEST(NuvelaConfigTest, LipTexturePathIsCopied) {
  NuvelaConfig config;
  std::string path = "textures/lips.png";
  config.setLipTexturePath(path.c_str());
  // Overwriting the source string after the call shows that the config keeps its own copy.
  path.assign("overwritten");
  EXPECT_STREQ(config.lipTexturePath(), "textures/lips.png");
  config.setLipTexturePath(nullptr);
  EXPECT_EQ(config.lipTexturePath(), nullptr);
}

TEST(NuvelaConfigTest, ReplacedBufferIsTheOneEncoded) {
  NuvelaConfig config;
  auto buffer = std::make_unique<NuvelaConfig::DataBuffer>();
  const uint8_t* raw = buffer->data();
  config.setData(std::move(buffer));
  config.setColorFilterEnable(true);
  config.encode();
  // encode() writes into the buffer handed to setData, not into the one the constructor allocated.
  EXPECT_EQ(config.data(), raw);
  EXPECT_EQ(raw[0], 0x08);
}

TEST(NuvelaConfigTest, EncodeWithoutBufferDoesNothing) {
  NuvelaConfig config;
  config.setData(nullptr);
  // With no buffer, encode() returns early, so data_length keeps its initial 0.
  config.encode();
  EXPECT_EQ(config.data(), nullptr);
  EXPECT_EQ(config.data_length(), 0);
}

TEST(NuvelaConfigTest, LogsCreationAndDestruction) {
  std::vector<std::string> lines;
  // The sink is removed before the check, so only the lines from this scope are collected.
  nuvela::SetLogSink([&lines](absl::string_view line) { lines.emplace_back(line); });
  { NuvelaConfig config; }
  nuvela::SetLogSink(nullptr);
  EXPECT_THAT(lines, ElementsAre("NuvelaConfig init", "NuvelaConfig dealloc"));
}

}  // namespace
