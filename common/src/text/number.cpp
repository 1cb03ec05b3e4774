#include "text/number.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace quelt::text {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// What the grammar check learns about a decimal text (without its sign): enough to tell an
// overflow from an underflow when the conversion reports the value out of range.
struct DecimalShape {
  bool has_nonzero_digit = false;
  // Decimal place of the first non-zero digit (0 for units, -1 for tenths...) plus the
  // exponent, saturated far beyond any floating-point range.
  std::int64_t magnitude = 0;
};

std::optional<DecimalShape> check_decimal(std::string_view s) {
  constexpr std::int64_t saturation = 1'000'000;
  std::size_t i = 0;
  std::int64_t int_digits = 0;
  std::int64_t first_nonzero_place = 0;
  bool nonzero = false;
  while (i < s.size() && is_digit(s[i])) {
    ++int_digits;
    ++i;
  }
  // Place of the first non-zero integer digit, counted from the point.
  for (std::int64_t k = 0; k < int_digits; ++k) {
    if (s[static_cast<std::size_t>(k)] != '0') {
      nonzero = true;
      first_nonzero_place = int_digits - 1 - k;
      break;
    }
  }
  std::int64_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      ++frac_digits;
      if (!nonzero && s[i] != '0') {
        nonzero = true;
        first_nonzero_place = -frac_digits;
      }
      ++i;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative_exponent = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      negative_exponent = s[i] == '-';
      ++i;
    }
    if (i == s.size() || !is_digit(s[i])) return std::nullopt;
    while (i < s.size() && is_digit(s[i])) {
      if (exponent < saturation) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (negative_exponent) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  return DecimalShape{.has_nonzero_digit = nonzero, .magnitude = first_nonzero_place + exponent};
}

template <typename F>
std::optional<F> parse(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const F sign = negative ? F(-1) : F(1);
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity"))
    return sign * std::numeric_limits<F>::infinity();
  if (equals_ignoring_ascii_case(body, "nan"))
    return std::copysign(std::numeric_limits<F>::quiet_NaN(), sign);

  const auto shape = check_decimal(body);
  if (!shape) return std::nullopt;
  F value{};
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when the nearest float is an infinity or zero; the
    // place of the leading digit tells which of the two it is.
    value = shape->has_nonzero_digit && shape->magnitude >= 0 ? std::numeric_limits<F>::infinity()
                                                              : F(0);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return std::copysign(value, sign);
}

}  // namespace

std::optional<double> parse_f64(std::string_view text) {
  return parse<double>(text);
}
std::optional<float> parse_f32(std::string_view text) {
  return parse<float>(text);
}

std::optional<std::uint64_t> parse_canonical_u64(std::string_view text, std::uint64_t max) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::string format_fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  return fmt::format("{:.{}f}", v, std::max(decimals, 0));
}

std::string format_signed_fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  return fmt::format("{:+.{}f}", v, std::max(decimals, 0));
}

}  // namespace quelt::text
