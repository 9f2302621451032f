// Every text the engine writes: the reasons a grammar is refused at load and the messages of a
// failed match.
#pragma once

#include <string>
#include <string_view>

namespace peg::detail::messages {

// Reasons a grammar text is refused (grammar_loader.cpp), reported at their place.
inline constexpr const char* too_many_rules = "the grammar defines too many rules";
inline constexpr const char* no_rule = "the grammar defines no rule";
inline constexpr const char* rule_name_expected = "a rule name was expected";
inline constexpr const char* macros_unsupported = "macros are not supported";
inline constexpr const char* arrow_expected = "'<-' was expected after the rule name";
// Concerns one suffix set straight after another, as in `a?*`.
inline constexpr const char* repeated_repetition =
    "a repetition cannot be repeated without parentheses";
inline constexpr const char* expression_expected = "an expression was expected";
inline constexpr const char* groups_too_deep = "groups are nested too deeply";
inline constexpr const char* group_not_closed = "')' was expected";
inline constexpr const char* escape_cut_off = "an escape sequence is cut off";
inline constexpr const char* literal_not_closed = "a literal is not closed";
inline constexpr const char* case_insensitive_unsupported =
    "case-insensitive literals are not supported";
inline constexpr const char* negated_class_unsupported =
    "negated character classes are not supported";
inline constexpr const char* class_not_closed = "a character class is not closed";
// Concerns a range whose first character sorts after its last, such as `[z-a]`.
inline constexpr const char* range_backwards = "a character range runs backwards";
inline constexpr const char* class_not_ascii = "character classes may hold ASCII characters only";
inline constexpr const char* class_empty = "a character class is empty";

// The std::string is made first because adding a char to a bare literal would move the pointer
// instead of appending.
inline std::string unsupported_notation(char c) {
  return std::string("unsupported notation '") + c + "'";
}
// The doubled backslash is one character in the text: for `q` the message ends in '\q'.
inline std::string unsupported_escape(char e) {
  return std::string("unsupported escape '\\") + e + "'";
}
// The view is copied into a std::string before joining, as operator+ does not take a string_view
// here; the result keeps no reference to `rule`.
inline std::string rule_defined_twice(std::string_view rule) {
  return "the rule '" + std::string(rule) + "' is defined twice";
}
inline std::string rule_not_defined(std::string_view rule) {
  return "the rule '" + std::string(rule) + "' is not defined";
}
// `rule` is the rule that contains the repetition. Repeating something that matches the empty text
// could go round forever without consuming input.
inline std::string empty_repetition(std::string_view rule) {
  return "a repetition in rule '" + std::string(rule) + "' can match the empty text";
}
// A left recursive rule reaches itself again before consuming anything, so matching it by plain
// recursive descent would never end.
inline std::string left_recursive(std::string_view rule) {
  return "the rule '" + std::string(rule) + "' is left recursive";
}

// Messages of a failed match (matcher.cpp); the syntax-error text itself is
// put together in error_report.cpp from the pieces below.
inline constexpr const char* nesting_too_deep = "nesting too deep";
inline constexpr const char* expected_end_of_input = "expected end of input";
inline constexpr const char* syntax_error = "syntax error";
// Starts with a comma so that it can follow `syntax_error`, and opens a quote that the code
// appending the offending text has to close.
inline constexpr const char* unexpected = ", unexpected '";
// Also a continuation: the leading comma joins it to the text before it, and the trailing space
// separates it from the first expected item.
inline constexpr const char* expecting = ", expecting ";

}  // namespace peg::detail::messages
