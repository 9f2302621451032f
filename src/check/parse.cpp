// The parse driver: syntax, then the check walk, then the resolution walk.
#include "check/parse.hpp"

#include <any>
#include <cstddef>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "check/nesting_limit.hpp"
#include "check/reference_resolver.hpp"
#include "parser/parser.hpp"

namespace Profile {

namespace {

// The one place that writes a syntax-error record.
void write_error_record(std::ostream& out, std::size_t line, std::size_t column, const std::string& message,
                        const std::string& rule) {
  // std::to_string, unlike a stream, ignores any global locale's digit grouping.
  out << std::to_string(line) << ':' << std::to_string(column) << ' ' << message << '(' << rule << ")\n";
}

}  // namespace

std::tuple<std::shared_ptr<Object>, IdCollection> parse(std::string_view text, const peg::Interrupt& interrupt) {
  const peg::parser& parser = get_parser();

  std::ostringstream errors;
  const peg::Log log = [&errors](std::size_t line, std::size_t column, const std::string& message,
                                 const std::string& rule) { write_error_record(errors, line, column, message, rule); };

  // Refused before parsing, so that no walk ever recurses deeper than the bound.
  if (auto excess = find_excess_nesting(text)) {
    peg::ErrorInfo too_deep;
    too_deep.has_message = true;
    too_deep.message_pos = *excess;
    too_deep.message = "nesting deeper than " + std::to_string(max_nesting_depth) + " levels";
    too_deep.output_log(log, text.data(), text.size());
    throw std::runtime_error(errors.str());
  }

  // The logger goes into the parse itself: the engine records the failure
  // position and what it expected only while one is installed.
  std::shared_ptr<Object> root;
  std::any no_user_data;
  auto result = parser["Document"].parse_and_get_value(text.data(), text.size(), no_user_data, root, nullptr, log,
                                                         interrupt);
  if (!result.ret) {
    result.error_info.output_log(log, text.data(), text.size());
    throw std::runtime_error(errors.str());
  }

  IdCollection ids;
  ids.collect(root);
  ReferenceResolver{ids}.resolve_object(root);
  return {std::move(root), std::move(ids)};
}

}  // namespace Profile
