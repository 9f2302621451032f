// A Value moved into its new place as the alternative it holds, without std::variant's visit.
#pragma once

#include <cstddef>
#include <utility>
#include <variant>

#include "model/value.hpp"

namespace Profile {

namespace detail {
template <std::size_t Index, typename Make>
decltype(auto) make_from_alternative(Value& value, Make& make) {
  return make(std::in_place_index<Index>, std::move(*std::get_if<Index>(&value)));
}
}  // namespace detail

// Calls `make` with what makes a Value equal to `value`, moved from it: the
// index of the alternative held (std::in_place_index) and that alternative,
// or else (a valueless variant) the Value itself. `make` constructs the new
// Value from them where it belongs, and its result is returned.
// PERF NOTES: std::variant's move constructor dispatches through a table of
// out-of-line functions, several times the cost of the move itself; a switch
// here makes each move plain, inline code. `value` is left as a move leaves
// it: the same alternative, moved from.
template <typename Make>
decltype(auto) with_moved_parts(Value& value, Make&& make) {
  static_assert(std::variant_size_v<Value> == 9, "a case for every kind");
  switch (value.index()) {
    case kind::object:
      return detail::make_from_alternative<kind::object>(value, make);
    case kind::dict:
      return detail::make_from_alternative<kind::dict>(value, make);
    case kind::list:
      return detail::make_from_alternative<kind::list>(value, make);
    case kind::string:
      return detail::make_from_alternative<kind::string>(value, make);
    case kind::boolean:
      return detail::make_from_alternative<kind::boolean>(value, make);
    case kind::integer:
      return detail::make_from_alternative<kind::integer>(value, make);
    case kind::floating:
      return detail::make_from_alternative<kind::floating>(value, make);
    case kind::reference:
      return detail::make_from_alternative<kind::reference>(value, make);
    case kind::raw_expression:
      return detail::make_from_alternative<kind::raw_expression>(value, make);
    default:
      return make(std::move(value));
  }
}

}  // namespace Profile
