/*
 * Pins how decimal text turns into doubles, floats and unsigned integers, and how doubles and
 * integers are printed as fixed-point or hexadecimal text. Most of the tests walk a table of
 * literal inputs and expected results, and name the current row with SCOPED_TRACE so that a
 * failure shows its input. The parsers return an optional: empty means the text was refused, while
 * a number out of a floating type's range is still accepted and becomes an infinity or a zero. The
 * tests share only the constant `inf` and depend on no order.
 */
#include "text/number.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quelt::text {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(NumberParseF64, AcceptsTheGrammar) {
  struct Case {
    const char* text;
    double want;
  };
  // The exponent 99999999999999999999 does not fit in 64 bits, so it must not wrap: with the digit
  // 1 the result is infinity, with the digit 0 it stays zero. 1e-310 is subnormal and must not be
  // flushed to zero.
  const Case cases[] = {
      {"5", 5.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"+1.25", 1.25},
      {"-0.125e1", -1.25},
      {"1E3", 1000.0},
      {"1e+3", 1000.0},
      {"25e-1", 2.5},
      {"007", 7.0},
      {"0.1", 0.1},
      {"inf", inf},
      {"+Infinity", inf},
      {"-INF", -inf},
      {"-iNfInItY", -inf},
      // Beyond the range: the nearest double is an infinity or zero.
      {"1e400", inf},
      {"-1.8e308", -inf},
      {"1e-400", 0.0},
      {"0.0000001e-320", 0.0},
      {"1e99999999999999999999", inf},
      {"0e99999999999999999999", 0.0},
      {"1e-310", 1e-310},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_f64(c.text);
    ASSERT_TRUE(got.has_value());
    // Compared exactly, not within a tolerance: the parser must give the same double as the
    // compiler does for the literal. Since 0.0 == -0.0, this does not see the sign of a zero.
    EXPECT_EQ(*got, c.want);
  }
}

TEST(NumberParseF64, KeepsTheSignOfZeroAndNan) {
  EXPECT_TRUE(std::signbit(*parse_f64("-0")));
  // 1e-400 lies below the smallest subnormal double (about 4.9e-324), so the value is lost but the
  // sign must survive.
  EXPECT_TRUE(std::signbit(*parse_f64("-1e-400")));
  EXPECT_FALSE(std::signbit(*parse_f64("1e-400")));
  for (const char* text : {"nan", "NaN", "+NAN", "-nan"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(parse_f64(text).has_value());
    EXPECT_TRUE(std::isnan(*parse_f64(text)));
  }
  EXPECT_TRUE(std::signbit(*parse_f64("-nan")));
}

TEST(NumberParseF64, RefusesEverythingElse) {
  // The row "\xC2\xA0" "1" is two adjacent literals because a hex escape takes as many hex digits
  // as follow: joined, \xA01 would be a single escape too large for a char.
  const char* const cases[] = {
      "",
      "+",
      "-",
      ".",
      "+.",
      "e5",
      ".e5",
      "1e",
      "1e+",
      "1e-",
      " 1",
      "1 ",
      "1 000",
      "1\t",
      "\xC2\xA0"
      "1",
      "--1",
      "+-1",
      "1..2",
      "1.2.3",
      "1.5x",
      "0x10",
      "0X1p3",
      "nan(1)",
      "nan()",
      "infinit",
      "infinityy",
      "in",
      "1,5",
      "1e5.5",
      "1_000",
      "\xD9\xA1",  // ARABIC-INDIC DIGIT ONE
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_f64(text).has_value());
    EXPECT_FALSE(parse_f32(text).has_value());
  }
  // Embedded NUL: the text is a view, not a C string.
  EXPECT_FALSE(parse_f64(std::string_view("1\0", 2)).has_value());
}

TEST(NumberParseF32, RoundsOnceStraightToFloat) {
  // Just above the midpoint between 1 and the next float. Through double the text first
  // becomes the midpoint itself, which then rounds to even (1.0f): one rounding too many.
  const char* text = "1.0000000596046447753906251";
  // The next float is 1 + 2^-23, so the midpoint is 1 + 2^-24 = 1.000000059604644775390625. The
  // text is larger by 1 in the 25th decimal, far less than a double can hold near 1.
  const float above_one = std::nextafter(1.0f, 2.0f);
  ASSERT_TRUE(parse_f32(text).has_value());
  EXPECT_EQ(*parse_f32(text), above_one);
  // Shows that the text really separates the two routes: going through double gives 1.0f, not
  // `above_one`.
  EXPECT_EQ(static_cast<float>(*parse_f64(text)), 1.0f);

  EXPECT_EQ(*parse_f32("0.8"), 0.8f);
  EXPECT_EQ(*parse_f32("3.4028235e38"), std::numeric_limits<float>::max());
  // Rounding to infinity starts halfway past the largest float, at about 3.40282357e38:
  // 3.4028235e38 is below that and 3.4028236e38 above.
  EXPECT_EQ(*parse_f32("3.4028236e38"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*parse_f32("-1e39"), -std::numeric_limits<float>::infinity());
  // The smallest subnormal float is about 1.4e-45, and half of it about 7e-46: 1e-46 falls below
  // the half and gives zero, 1e-45 lies above it and rounds up.
  EXPECT_EQ(*parse_f32("1e-46"), 0.0f);
  EXPECT_EQ(*parse_f32("1e-45"), std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(*parse_f32("-Inf"), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(*parse_f32("nan")));
}

TEST(NumberFormatFixed, RoundsHalfToEvenFromTheBinaryValue) {
  struct Case {
    double v;
    int decimals;
    const char* fixed;
    const char* signed_fixed;
  };
  // The signed form adds a plus to zero and infinity too, but not to NaN. A negative value that
  // rounds to zero keeps its minus, as -0.04 does.
  const Case cases[] = {
      {0.25, 1, "0.2", "+0.2"},  // exact tie: to even
      {0.75, 1, "0.8", "+0.8"},
      {0.125, 2, "0.12", "+0.12"},
      {0.375, 2, "0.38", "+0.38"},
      {0.35, 1, "0.3", "+0.3"},  // 0.34999999999999997779...
      {0.05, 1, "0.1", "+0.1"},  // 0.05000000000000000277...
      {2.675, 2, "2.67", "+2.67"},
      {-23.0, 1, "-23.0", "-23.0"},
      {-100.0, 1, "-100.0", "-100.0"},
      {-100.0, 0, "-100", "-100"},
      {-99.96, 1, "-100.0", "-100.0"},
      {1.5, 2, "1.50", "+1.50"},
      {0.0, 1, "0.0", "+0.0"},
      {-0.0, 1, "-0.0", "-0.0"},
      {-0.04, 1, "-0.0", "-0.0"},
      {0.04, 1, "0.0", "+0.0"},
      {1e16, 1, "10000000000000000.0", "+10000000000000000.0"},
      {1e-7, 2, "0.00", "+0.00"},
      {inf, 1, "inf", "+inf"},
      {-inf, 2, "-inf", "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), 1, "NaN", "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), 2, "NaN", "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} with {} decimals", c.v, c.decimals));
    EXPECT_EQ(format_fixed(c.v, c.decimals), c.fixed);
    EXPECT_EQ(format_signed_fixed(c.v, c.decimals), c.signed_fixed);
  }
  // An f32 value prints from its own binary value (widening to double is exact).
  EXPECT_EQ(format_fixed(0.8f, 9), "0.800000012");
}

// The hexadecimal templates come straight from fmt; these pin its output.
TEST(NumberFormatHex, FmtGivesTheTemplatesExactly) {
  // The width 6 counts the 0x prefix, which leaves four zero-filled digits. It is a minimum, so
  // 0x12345 prints in full.
  EXPECT_EQ(fmt::format("{:#06x}", 3), "0x0003");
  EXPECT_EQ(fmt::format("{:#06x}", 0xFFFE), "0xfffe");
  EXPECT_EQ(fmt::format("{:#06x}", 0x12345), "0x12345");
  EXPECT_EQ(fmt::format("{:#x}", 0x3f), "0x3f");
  EXPECT_EQ(fmt::format("{:#x}", 0), "0x0");
  EXPECT_EQ(fmt::format("{:04x}", 0xab), "00ab");
  // The limit printed without decimals.
  EXPECT_EQ(fmt::format("{}", -100.0), "-100");
}

// Only the digits fmt prints for the value: any other spelling of it is another text.
TEST(NumberParseCanonicalU64, ReadsOnlyTheDigitsFmtPrints) {
  struct Case {
    const char* text;
    // Inclusive: with a limit of 10, "10" is read and "11" is refused.
    std::uint64_t max;
    std::optional<std::uint64_t> value;
  };
  // 18446744073709551616 is UINT64_MAX + 1. Wrapped to 64 bits it would be 0 and pass the limit,
  // so overflow has to be noticed while the digits are read.
  const Case cases[] = {
      {"0", 10, 0},
      {"7", 10, 7},
      {"10", 10, 10},
      {"11", 10, std::nullopt},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"07", 10, std::nullopt},
      {"00", 10, std::nullopt},
      {"+7", 10, std::nullopt},
      {"-0", 10, std::nullopt},
      {" 7", 10, std::nullopt},
      {"7 ", 10, std::nullopt},
      {"7x", 10, std::nullopt},
      {"", 10, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_canonical_u64(c.text, c.max), c.value);
  }
}

}  // namespace
}  // namespace quelt::text
