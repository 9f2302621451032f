// Builds the parser from the grammar text, wires every action, and keeps the shared instance.
#include <stdexcept>

#include "model/messages.hpp"
#include "parser/actions.hpp"
#include "parser/parser.hpp"
#include "parser/profile_grammar.hpp"
#include "parser/profile_matcher.hpp"

namespace Profile {

peg::parser create_parser() {
  using namespace detail;
  peg::parser p;
  if (!p.load_grammar(profile_grammar, {}))
    throw std::runtime_error(messages::grammar_not_loaded());
  // Generated from the same text at build time, so it always fits; were it
  // ever stale, the interpreter would parse alone.
  p.attach(profile_matcher);

  p["String"] = on_string_value;
  p["Boolean"] = on_boolean;
  p["List"] = on_list;
  p["KeyVal"] = on_key_value;
  p["Dict"] = on_dict;
  p["Value"] = peg::Action(on_value).passing_lone_value();
  p["MulOp"] = on_operator;
  p["SumOp"] = on_operator;
  p["Operand"] = on_operand;
  // Only a Factor with a sign, in parentheses, or with an integer literal
  // it might refuse has anything to do (on_operand).
  p["Factor"] = peg::Action(on_factor).passing_lone_value<Number>();
  // A lone operand is the operation's value as it is.
  p["Product"] = peg::Action(on_operation).passing_lone_value();
  p["Sum"] = peg::Action(on_operation).passing_lone_value();
  p["Expr"] = on_expr;
  p["Attribute"] = on_attribute_item;
  p["ObjectHead"] = on_object_head;
  p["Object"] = on_object;
  p["Document"] = on_document;
  return p;
}

const peg::parser& get_parser() {
  // A throwing initialiser leaves the static unset, so the next call builds again;
  // concurrent first calls wait for the one that builds.
  static const peg::parser parser = create_parser();
  return parser;
}

}  // namespace Profile
