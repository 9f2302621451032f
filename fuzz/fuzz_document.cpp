// libFuzzer target: any bytes as a document, through the parse and both JSON texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

#include "check/locate.hpp"
#include "check/parse.hpp"
#include "json/json_writer.hpp"
#include "model/document_error.hpp"
#include "parser/integer_literal_error.hpp"
#include "parser/parser.hpp"

namespace {

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// Strict UTF-8 as Python decodes it: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_strict_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i < length || s[i + 1] < low || s[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    i += length;
  }
  return true;
}

// Every text the writer produces must be JSON, whenever its bytes can be.
void check_is_json(const std::string& text, bool input_is_utf8) {
  if (!input_is_utf8) return;
  if (!nlohmann::json::accept(text)) finding("the writer produced text that is not JSON", text);
}

// What a parse of the document's rule shows: success, length, the error
// record or the error an action threw, and the tree as JSON text.
std::string engine_outcome(const peg::parser& parser, std::string_view text) {
  std::string out;
  peg::Log log = [&](std::size_t line, std::size_t column, const std::string& message,
                     const std::string& rule) {
    out += std::to_string(line) + ":" + std::to_string(column) + " " + message + " " + rule + "\n";
  };
  try {
    std::shared_ptr<Profile::Object> root;
    auto result =
        parser["Document"].parse_and_get_value(text.data(), text.size(), root, nullptr, log);
    if (!result.ret) result.error_info.output_log(log, text.data(), text.size());
    out += std::to_string(result.ret) + " " + std::to_string(result.len) + "\n";
    if (root) out += Profile::to_json(*root, Profile::IdCollection{}, false);
  } catch (const Profile::IntegerLiteralError& error) {
    out += std::to_string(error.at - text.data()) + " " + error.what();
  }
  return out;
}

// The generated matcher and the interpreter must agree on every input.
void check_compiled_matches_interpreter(std::string_view text) {
  static const peg::parser interpreted = [] {
    peg::parser parser = Profile::create_parser();
    parser.detach();
    return parser;
  }();
  const std::string compiled = engine_outcome(Profile::get_parser(), text);
  const std::string reference = engine_outcome(interpreted, text);
  if (compiled != reference)
    finding("the compiled matcher and the interpreter disagree", compiled + "\n---\n" + reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_compiled_matches_interpreter(text);
  std::shared_ptr<Profile::Object> root;
  Profile::IdCollection ids;
  try {
    std::tie(root, ids) = Profile::parse(text);
  } catch (const Profile::DocumentError& error) {
    // Refused: a syntax error or a broken document rule, each with its place.
    if (!error.location) finding("a refused document has no place", error.message);
    return 0;
  }
  const bool utf8 = is_strict_utf8(text);

  // Without evaluation the writer only walks what the parse accepted: it cannot fail.
  try {
    check_is_json(Profile::to_json(*root, ids, false), utf8);
  } catch (const std::exception& error) {
    finding("to_json without evaluation threw", error.what());
  }

  // Evaluation may refuse a value (a string in arithmetic, a reference cycle).
  try {
    check_is_json(Profile::to_json(*root, ids, true), utf8);
  } catch (Profile::DocumentError& error) {
    Profile::locate(error, text, *root);
    if (!error.location) finding("a failed evaluation has no place", error.message);
  }
  return 0;
}
