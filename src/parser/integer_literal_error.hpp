// The error of an integer literal outside 32 bits, thrown by an action and
// reported by the parse driver as a syntax-error record.
#pragma once

#include <stdexcept>
#include <string_view>

#include "model/messages.hpp"

namespace Profile {

// `at` points at the literal's first digit in the text being parsed.
struct IntegerLiteralError : std::runtime_error {
  IntegerLiteralError(const char* at, std::string_view digits)
      : std::runtime_error(messages::integer_literal_outside_32_bits(digits)), at(at) {}

  const char* at;
  static constexpr const char* rule = "Integer";
};

}  // namespace Profile
