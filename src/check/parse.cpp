// The parse driver: syntax, then the check walk, then the resolution walk.
#include "check/parse.hpp"

#include <any>
#include <cstddef>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "check/id_collection.hpp"
#include "check/locate.hpp"
#include "check/nesting_limit.hpp"
#include "check/reference_resolver.hpp"
#include "check/traced_checks.hpp"
#include "model/document_error.hpp"
#include "model/messages.hpp"
#include "model/node_arena.hpp"
#include "page_mapping.hpp"
#include "parser/check_trace.hpp"
#include "parser/integer_literal_error.hpp"
#include "parser/parser.hpp"

namespace Profile {

namespace {

// The one place that writes a syntax-error record.
void write_error_record(std::ostream& out, std::size_t line, std::size_t column,
                        const std::string& message, const std::string& rule) {
  // std::to_string, unlike a stream, ignores any global locale's digit grouping.
  out << std::to_string(line) << ':' << std::to_string(column) << ' ' << message << '(' << rule
      << ")\n";
}

// The one failure record of a parse, as it is logged and as it is thrown.
struct FailureRecord {
  std::ostringstream text;
  std::string msg;
  std::size_t line = 1;
  std::size_t column = 1;

  [[noreturn]] void raise(const peg::ErrorInfo& info) {
    throw DocumentError(text.str(), std::move(msg), Location{info.position(), line, column});
  }
};

}  // namespace

std::tuple<std::shared_ptr<Object>, IdCollection> parse(std::string_view text,
                                                        const peg::Interrupt& interrupt) {
  const peg::parser& parser = get_parser();

  FailureRecord failure;
  const peg::Log log = [&failure](std::size_t line, std::size_t column, const std::string& message,
                                  const std::string& rule) {
    write_error_record(failure.text, line, column, message, rule);
    failure.msg = message;
    failure.line = line;
    failure.column = column;
  };

  // The huge pages the parse frees (the trace's, as the replay reads it)
  // serve the blocks it asks for next (the tree's), until it returns.
  quorvin::RecycledPages recycled_pages;
  // The tree's nodes come from an arena of their own; the tree keeps it
  // alive after this parse lets go of it (the trace goes first).
  NodeArena::Building arena(text.size());
  // The logger goes into the parse itself: the engine records the failure
  // position and what it expected only while one is installed.
  std::shared_ptr<Object> root;
  // The actions note what the checks need while each node is at hand; the
  // trace is gone when the parse returns.
  CheckTrace trace;
  trace.arena = arena.get();
  trace.reserve(text.size());
  std::any user_data = &trace;
  peg::Result result;
  try {
    result = parser["Document"].parse_and_get_value(text.data(), text.size(), user_data, root,
                                                    nullptr, log, interrupt);
  } catch (const IntegerLiteralError& error) {
    // Reported like a failed match, at the literal's first digit.
    result.error_info = peg::ErrorInfo::message_at(static_cast<std::size_t>(error.at - text.data()),
                                                   error.what(), IntegerLiteralError::rule);
  }
  // Brackets nested past the bound are refused before anything else is
  // reported, and before any walk recurses into them. A match that stayed
  // shallow vouches for the text (the engine's frames bound its nesting);
  // any other outcome has the text measured.
  if (!result.ret || !result.shallow) {
    if (auto excess = find_excess_nesting(text)) {
      auto too_deep = peg::ErrorInfo::message_at(*excess, messages::nesting_too_deep());
      too_deep.output_log(log, text.data(), text.size());
      failure.raise(too_deep);
    }
  }
  if (!result.ret) {
    result.error_info.output_log(log, text.data(), text.size());
    failure.raise(result.error_info);
  }

  IdCollection ids;
  // Only the compiled run vouches that the actions ran once each, along the
  // derivation that succeeded (Result::shallow is its word); the general
  // engine also runs them in attempts that fail.
  if (result.shallow && traced_checks_pass(trace, ids)) return {std::move(root), std::move(ids)};
  // There may be a fault: the walks find the first in their order.
  try {
    ids = collect_ids(*root);
    ReferenceResolver{ids}.resolve_object(root);
  } catch (DocumentError& error) {
    // Only now is the place worth finding: the text is parsed a second time.
    locate(error, text, *root);
    throw;
  }
  return {std::move(root), std::move(ids)};
}

}  // namespace Profile
