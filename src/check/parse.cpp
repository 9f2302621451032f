// The parse driver: syntax, then the check walk, then the resolution walk.
#include "check/parse.hpp"

#include <any>
#include <cstddef>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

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

std::tuple<std::shared_ptr<Object>, IdCollection> parse(std::string_view text) {
  const peg::parser& parser = get_parser();

  std::ostringstream errors;
  const peg::Log log = [&errors](std::size_t line, std::size_t column, const std::string& message,
                                 const std::string& rule) { write_error_record(errors, line, column, message, rule); };

  // The logger goes into the parse itself: the engine records the failure
  // position and what it expected only while one is installed.
  std::shared_ptr<Object> root;
  std::any no_user_data;
  auto result = parser["Document"].parse_and_get_value(text.data(), text.size(), no_user_data, root, nullptr, log);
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
