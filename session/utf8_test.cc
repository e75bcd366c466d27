/*
 * A table-driven test of IsValidUtf8 pairs each byte string with its expected verdict. The
 * accepted inputs are empty, ASCII, embedded NUL, and the two-, three- and largest four-byte
 * forms. The rejected ones are a lone continuation byte, truncated sequences, overlong forms, a
 * surrogate, a value above the maximum, an impossible lead byte and a bad third byte.
 */
#include "session/utf8.h"

#include <ostream>
#include <string>

#include "gtest/gtest.h"

namespace nuvela {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};
// Lets gtest name a failing case instead of printing its raw bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, AcceptsOnlyWellFormedUtf8) {
  EXPECT_EQ(IsValidUtf8(GetParam().bytes), GetParam().valid);
}

// The name generator turns each case name into the test name, so the names must be unique and
// valid identifiers; the explicit length 3 keeps the embedded NUL.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Test,
    ::testing::Values(Utf8Case{"Empty", "", true}, Utf8Case{"Ascii", "Nuvela: ok", true},
                      Utf8Case{"EmbeddedNul", std::string("a\0b", 3), true},
                      Utf8Case{"TwoByte", "\xC3\xA9", true},
                      Utf8Case{"ThreeByte", "\xE2\x82\xAC", true},
                      Utf8Case{"FourByteMax", "\xF4\x8F\xBF\xBF", true},
                      Utf8Case{"LoneContinuation", "\x80", false},
                      Utf8Case{"TruncatedTwoByte", "\xC3", false},
                      Utf8Case{"TruncatedFourByte", "\xF0\x9F\x98", false},
                      Utf8Case{"OverlongSlash", "\xC0\xAF", false},
                      Utf8Case{"OverlongThreeByte", "\xE0\x80\xAF", false},
                      Utf8Case{"Surrogate", "\xED\xA0\x80", false},
                      Utf8Case{"AboveMax", "\xF4\x90\x80\x80", false},
                      Utf8Case{"InvalidLead", "\xFF", false},
                      Utf8Case{"BadThirdByte", "\xE2\x82\x41", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nuvela
