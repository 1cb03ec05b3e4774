// Numbers as text: one strict grammar for every number read from a file or a report, and the
// fixed-point templates ("{:.1}", "{:+.2}") that reports and messages print. Nothing here
// depends on the process locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::text {

// The whole text must be an optional sign ('+' or '-'), then either digits with an optional
// decimal point (at least one digit in all: "5", "5.", ".5") and an optional exponent ('e' or
// 'E', an optional sign, digits), or one of the words inf, infinity and nan in any letter case.
// Anything else is unreadable: white space anywhere (callers trim first), hexadecimal forms,
// "nan(...)". A value beyond the type's range reads as an infinity, one below its smallest
// subnormal as zero, both with the text's sign (IEEE 754 round to nearest).
std::optional<double> parse_f64(std::string_view text);
// Read straight to the nearest float, never through double (which could round twice).
std::optional<float> parse_f32(std::string_view text);

// An unsigned integer exactly as fmt prints one: decimal digits only, no sign, no leading zero
// (but "0" itself), at most `max`. Names this program writes carry numbers in this form; any other
// spelling of the same value is not one of them.
std::optional<std::uint64_t> parse_canonical_u64(std::string_view text, std::uint64_t max);

// "{:.N}": fixed point with `decimals` digits after the point, rounded half to even from the
// exact binary value (a negative count counts as 0). A negative value keeps its sign even when it
// rounds to zero ("-0.0"). Infinities print "inf" and "-inf", NaN prints "NaN".
std::string format_fixed(double v, int decimals);
// "{:+.N}": as format_fixed with a sign on every number ("+1.50", "+0.0", "-0.0", "+inf");
// NaN prints "NaN" without a sign.
std::string format_signed_fixed(double v, int decimals);

}  // namespace quelt::text
