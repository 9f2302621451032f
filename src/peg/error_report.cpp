// Turns the failure a parse recorded into one error record, worded as
// cpp-peglib words it.
#include <utility>

#include "peg/grammar.hpp"
#include "peg/messages.hpp"
#include "peg/utf8.hpp"

namespace peg {

namespace {

constexpr size_t max_token_characters = 32;

// ASCII punctuation and white space end a word in the unexpected token.
bool is_separator(unsigned char c) {
  // The range from '[' to '`' takes in '_', so a failure at the start of "foo_bar" gives the token
  // "foo". Bytes from 0x80 up match no range, which keeps a multibyte character inside its word.
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~') || c == ' ' || (c >= '\t' && c <= '\r');
}

// The input at the failure: one separator, or a word of at most 32 characters.
std::string unexpected_token(const unsigned char* s, size_t n, size_t pos) {
  if (pos >= n) return {};
  size_t end = pos + 1;
  if (!is_separator(s[pos])) {
    size_t word_end = pos;
    while (word_end < n && !is_separator(s[word_end])) ++word_end;
    end = pos;
    for (size_t count = 0; end < word_end && count < max_token_characters; ++count) {
      size_t length = detail::utf8_length(s[end]);
      // Stops before a byte that starts no character or a character that would run past the word.
      // If that is the first one, the token is empty and the message leaves out its "unexpected"
      // part.
      if (length == 0 || end + length > word_end) break;
      end += length;
    }
  }
  std::string token;
  for (size_t i = pos; i < end; ++i) {
    switch (s[i]) {
      case '\f':
        token += "\\f";
        break;
      case '\n':
        token += "\\n";
        break;
      case '\r':
        token += "\\r";
        break;
      case '\t':
        token += "\\t";
        break;
      case '\v':
        token += "\\v";
        break;
      default:
        token += static_cast<char>(s[i]);
    }
  }
  return token;
}

}  // namespace

std::pair<size_t, size_t> line_and_column(const char* s, size_t pos) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s);
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < pos; ++i) {
    if (bytes[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  size_t column = 1;
  for (size_t i = line_start; i < pos; ++column) {
    size_t length = detail::utf8_length(bytes[i]);
    // Counting such a byte as one column keeps the loop advancing, as a length of 0 would never
    // end it, and stops it exactly at `pos`.
    if (length == 0 || i + length > pos) length = 1;
    i += length;
  }
  return {line, column};
}

ErrorInfo ErrorInfo::message_at(size_t pos, std::string message, std::string rule) {
  ErrorInfo info;
  info.has_message = true;
  info.message_pos = pos;
  info.message = std::move(message);
  info.message_rule = std::move(rule);
  return info;
}

void ErrorInfo::output_log(const Log& log, const char* s, size_t n) {
  // Without a logger `reported` stays false, so a later call with one can still log; after that,
  // repeated calls do nothing.
  if (reported || !log) return;
  reported = true;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s);
  // A message set explicitly wins over the recorded failure, and is logged at its own position.
  if (has_message) {
    auto [line, column] = line_and_column(s, message_pos);
    log(line, column, message, message_rule);
    return;
  }
  if (!has_error) return;

  std::string text = detail::messages::syntax_error;
  std::string token = unexpected_token(bytes, n, error_pos);
  if (!token.empty()) text += detail::messages::unexpected + token + "'";
  std::string rule;
  for (size_t i = 0; i < expected.size(); ++i) {
    text += i == 0 ? detail::messages::expecting : ", ";
    if (expected[i].literal) {
      text += "'" + *expected[i].literal + "'";
    } else {
      text += "<" + expected[i].rule->name() + ">";
      // The record names the first expected rule; if only literals were expected, it stays empty.
      if (rule.empty()) rule = expected[i].rule->name();
    }
  }
  text += ".";
  auto [line, column] = line_and_column(s, error_pos);
  log(line, column, text, rule);
}

}  // namespace peg
