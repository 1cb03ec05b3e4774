// One visitor made of several lambdas, one per alternative of a std::variant:
//   std::visit(visit::Overloaded{[](const A&) {...}, [](const B&) {...}}, value);
#pragma once

namespace quelt::visit {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace quelt::visit
