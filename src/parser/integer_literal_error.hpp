// The error of an integer literal outside 32 bits, thrown by an action and
// reported by the parse driver as a syntax-error record.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace Profile {

// `at` points at the literal's first digit in the text being parsed.
struct IntegerLiteralError : std::runtime_error {
  IntegerLiteralError(const char* at, std::string_view digits)
      : std::runtime_error(message(digits)), at(at) {}

  const char* at;
  static constexpr const char* rule = "Integer";

 private:
  // A literal of thousands of digits is named by its first ones.
  static std::string message(std::string_view digits) {
    constexpr std::size_t shown = 20;
    std::string text = "integer literal ";
    if (digits.size() > shown + 3)
      text.append(digits.substr(0, shown)).append("...");
    else
      text.append(digits);
    return text + " does not fit in 32 bits";
  }
};

}  // namespace Profile
