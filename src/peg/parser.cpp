// The parser object: owns a loaded grammar and hands out its rules.
#include <stdexcept>

#include "peg/compiled.hpp"
#include "peg/grammar.hpp"

namespace peg {

// Manages the life of one loaded grammar: loading replaces it, attaching ties a compiled matcher
// to it, and lookup by name gives access to its rules. A grammar must be loaded before a matcher
// can be attached. The special members are defaulted here because the header only forward-declares
// Grammar, which unique_ptr must see complete to delete.
parser::parser() = default;
parser::parser(std::string_view grammar_text) { load_grammar(grammar_text); }
parser::parser(parser&&) noexcept = default;
parser& parser::operator=(parser&&) noexcept = default;
parser::~parser() = default;

bool parser::load_grammar(const char* s, size_t n, const Rules& rules) {
  // Dropped before anything can fail, so a refused load leaves the parser empty, and references to
  // the old rules dangle.
  grammar_.reset();
  if (!rules.empty()) {
    if (log_) log_(1, 1, "extra rules are not supported", "");
    return false;
  }
  grammar_ = load_grammar_text(std::string_view(s, n), log_);
  return grammar_ != nullptr;
}

bool parser::attach(const CompiledMatcher& matcher) {
  if (!grammar_ || matcher.grammar_text != grammar_->text ||
      matcher.rules != grammar_->rules.size())
    return false;
  // Only the address is kept, so the matcher must outlive its use here.
  grammar_->compiled = &matcher;
  grammar_->reaches = detail::rule_reaches(*grammar_);
  detail::count_alternative_values(*grammar_);
  return true;
}

bool parser::attached() const { return grammar_ && grammar_->compiled != nullptr; }

void parser::detach() {
  if (grammar_) grammar_->compiled = nullptr;
}

Definition& parser::operator[](const char* name) {
  // Without as_const this would call itself endlessly instead of the const overload.
  return const_cast<Definition&>(std::as_const(*this)[name]);
}

const Definition& parser::operator[](const char* name) const {
  if (grammar_) {
    auto found = grammar_->rule_index.find(name);
    if (found != grammar_->rule_index.end()) return *grammar_->rules[found->second].definition;
  }
  throw std::invalid_argument(std::string("no rule named '") + name + "'");
}

}  // namespace peg
