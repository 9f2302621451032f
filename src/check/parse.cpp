// The parse driver: syntax, then the check walk, then the resolution walk.
#include "check/parse.hpp"

#include <any>
#include <cstddef>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "check/locate.hpp"
#include "check/nesting_limit.hpp"
#include "check/reference_resolver.hpp"
#include "model/document_error.hpp"
#include "parser/integer_literal_error.hpp"
#include "parser/parser.hpp"

namespace Profile {

namespace {

// The one place that writes a syntax-error record.
void write_error_record(std::ostream& out, std::size_t line, std::size_t column, const std::string& message,
                        const std::string& rule) {
  // std::to_string, unlike a stream, ignores any global locale's digit grouping.
  out << std::to_string(line) << ':' << std::to_string(column) << ' ' << message << '(' << rule << ")\n";
}

// The one failure record of a parse, as it is logged and as it is thrown.
struct FailureRecord {
  std::ostringstream text;
  std::string msg;
  std::size_t line = 1;
  std::size_t column = 1;

  [[noreturn]] void raise(const peg::ErrorInfo& info) {
    const std::size_t offset = info.has_message ? info.message_pos : info.error_pos;
    throw DocumentError(text.str(), std::move(msg), Location{offset, line, column});
  }
};

}  // namespace

std::tuple<std::shared_ptr<Object>, IdCollection> parse(std::string_view text, const peg::Interrupt& interrupt) {
  const peg::parser& parser = get_parser();

  FailureRecord failure;
  const peg::Log log = [&failure](std::size_t line, std::size_t column, const std::string& message,
                                  const std::string& rule) {
    write_error_record(failure.text, line, column, message, rule);
    failure.msg = message;
    failure.line = line;
    failure.column = column;
  };

  // Refused before parsing, so that no walk ever recurses deeper than the bound.
  if (auto excess = find_excess_nesting(text)) {
    peg::ErrorInfo too_deep;
    too_deep.has_message = true;
    too_deep.message_pos = *excess;
    too_deep.message = "nesting deeper than " + std::to_string(max_nesting_depth) + " levels";
    too_deep.output_log(log, text.data(), text.size());
    failure.raise(too_deep);
  }

  // The logger goes into the parse itself: the engine records the failure
  // position and what it expected only while one is installed.
  std::shared_ptr<Object> root;
  std::any no_user_data;
  peg::Result result;
  try {
    result = parser["Document"].parse_and_get_value(text.data(), text.size(), no_user_data, root, nullptr, log,
                                                    interrupt);
  } catch (const IntegerLiteralError& error) {
    // Reported like a failed match, at the literal's first digit.
    result.error_info.has_message = true;
    result.error_info.message_pos = static_cast<std::size_t>(error.at - text.data());
    result.error_info.message = error.what();
    result.error_info.message_rule = IntegerLiteralError::rule;
  }
  if (!result.ret) {
    result.error_info.output_log(log, text.data(), text.size());
    failure.raise(result.error_info);
  }

  IdCollection ids;
  try {
    ids.collect(root);
    ReferenceResolver{ids}.resolve_object(root);
  } catch (DocumentError& error) {
    // Only now is the place worth finding: the text is parsed a second time.
    locate(error, text, *root);
    throw;
  }
  return {std::move(root), std::move(ids)};
}

}  // namespace Profile
