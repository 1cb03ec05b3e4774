// The number of enumerators of an enumeration whose values run 0, 1, 2, … without a gap, read
// from the enumeration itself: the compiler's text of a function template's signature names a
// value that is an enumerator by its name and any other value as a cast ("(E)8"). GCC and Clang
// both write it so. A test that lists every value of a closed word list counts with it, so an
// enumerator added later is listed without the test being touched.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quelt::test {

namespace detail {

template <auto value>
constexpr bool is_enumerator() {
  constexpr std::string_view signature = __PRETTY_FUNCTION__;
  // GCC: "… [with auto value = quelt::x::Kind::read]"; Clang: "… [value = quelt::x::Kind::read]".
  constexpr auto at = signature.rfind("= ");
  static_assert(at != std::string_view::npos, "the compiler names template arguments");
  return signature[at + 2] != '(';
}

template <typename Enum, std::size_t... value>
constexpr std::size_t count_enumerators(std::index_sequence<value...>) {
  std::size_t count = 0;
  bool ended = false;
  ((ended = ended || !is_enumerator<static_cast<Enum>(value)>(), count += ended ? 0 : 1), ...);
  return count;
}

}  // namespace detail

// Looks at the values 0 … 63.
template <typename Enum>
requires std::is_enum_v<Enum>
constexpr std::size_t enumerator_count() {
  return detail::count_enumerators<Enum>(std::make_index_sequence<64>{});
}

}  // namespace quelt::test
