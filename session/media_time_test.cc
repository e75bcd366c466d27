/*
 * Checks that MediaTime::seconds turns flags and timescale into a double, and that
 * SecondsToMicroseconds truncates toward zero and refuses times it cannot stamp. Valid times and
 * special times are tested directly; truncation runs as named, parameterised cases.
 */
#include "session/media_time.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "gtest/gtest.h"

namespace nuvela {
namespace {

TEST(MediaTimeTest, SecondsOfValidTime) {
  EXPECT_DOUBLE_EQ(MediaTime::Make(3, 2).seconds(), 1.5);
  EXPECT_DOUBLE_EQ(MediaTime::Make(-600, 600).seconds(), -1.0);
}

TEST(MediaTimeTest, SecondsOfSpecialTimes) {
  EXPECT_TRUE(std::isnan(MediaTime{}.seconds()));  // not valid
  // Valid, but a zero timescale still gives NaN.
  EXPECT_TRUE(std::isnan(MediaTime::Make(1, 0).seconds()));
  MediaTime t = MediaTime::Make(0, 1);
  t.flags |= MediaTime::kIndefinite;
  EXPECT_TRUE(std::isnan(t.seconds()));
  // Assigning the flags drops kIndefinite, so only the infinity flag decides the result.
  t.flags = MediaTime::kValid | MediaTime::kPositiveInfinity;
  EXPECT_EQ(t.seconds(), std::numeric_limits<double>::infinity());
  t.flags = MediaTime::kValid | MediaTime::kNegativeInfinity;
  EXPECT_EQ(t.seconds(), -std::numeric_limits<double>::infinity());
}

struct MicrosCase {
  const char* name;
  double seconds;
  int64_t micros;
};
// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const MicrosCase& c, std::ostream* os) { *os << c.name; }

class SecondsToMicrosecondsTest : public ::testing::TestWithParam<MicrosCase> {};

TEST_P(SecondsToMicrosecondsTest, TruncatesTowardZero) {
  absl::StatusOr<int64_t> micros = SecondsToMicroseconds(GetParam().seconds);
  ASSERT_TRUE(micros.ok()) << micros.status();
  EXPECT_EQ(*micros, GetParam().micros);
}

// Frame: 1001/30000 s is 33366.67 µs, truncated to 33366.
INSTANTIATE_TEST_SUITE_P(
    Values, SecondsToMicrosecondsTest,
    ::testing::Values(MicrosCase{"Zero", 0.0, 0},
                      MicrosCase{"PositiveFraction", MediaTime::Make(19, 10'000'000).seconds(), 1},
                      MicrosCase{"NegativeFraction", MediaTime::Make(-19, 10'000'000).seconds(),
                                 -1},
                      MicrosCase{"Frame", MediaTime::Make(1001, 30000).seconds(), 33366},
                      MicrosCase{"Large", 1e12, 1'000'000'000'000'000'000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecondsToMicrosecondsTest, RefusesNonFiniteAndOutOfRange) {
  // 9.3e12 s is 9.3e18 µs, past 2^63 (about 9.22e18); the other pair sits on the ±2^63 µs limits,
  // which the strict bounds refuse.
  const double refused[] = {std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 9.3e12, -9.3e12,
                            9223372036854.775808, -9223372036854.775808};
  for (double seconds : refused) {
    EXPECT_EQ(SecondsToMicroseconds(seconds).status().code(), absl::StatusCode::kInvalidArgument)
        << seconds;
  }
}

}  // namespace
}  // namespace nuvela
