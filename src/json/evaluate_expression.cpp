// Evaluation is a second parse of the stored text: the expression actions
// read the values table from the user data and fold the numbers.
#include "json/evaluate_expression.hpp"

#include <any>
#include <stdexcept>
#include <string>

#include "model/id_collection.hpp"
#include "parser/parser.hpp"

namespace Profile {

namespace {

std::runtime_error not_a_number(const RawExpression& expression) {
  return std::runtime_error("Expression '" + expression.text + "' does not evaluate to a number");
}

// The expression actions refuse a reference that does not stand for a number
// ("Cannot use 'ID' within expression"); the message passes on unchanged,
// from here, where the expression is known.
std::runtime_error unusable_reference(const RawExpression&, const std::runtime_error& error) {
  return std::runtime_error(error.what());
}

}  // namespace

ValuesTable build_values_table(const std::shared_ptr<Object>& root) {
  IdCollection ids;
  ids.collect(root);
  ValuesTable values;
  values.reserve(ids.values.size());
  for (const auto& [id, attribute] : ids.values) values.emplace(id, attribute->value);
  return values;
}

std::shared_ptr<Value> evaluate_expression(const RawExpression& expression,
                                           const ValuesTable& values) {
  const peg::Definition& expr = get_parser()["Expr"];
  std::any user_data = &values;
  std::shared_ptr<Value> result;
  peg::Result outcome;
  try {
    outcome = expr.parse_and_get_value(expression.text.data(), expression.text.size(), user_data, result);
  } catch (const std::runtime_error& error) {
    throw unusable_reference(expression, error);
  }
  // The text matched "Expr" once already, so only a reference missing from
  // the table can leave something other than a number; it must not be handed
  // back, where it would be evaluated again.
  if (!outcome.ret || !result ||
      (result->index() != kind::integer && result->index() != kind::floating))
    throw not_a_number(expression);
  return result;
}

}  // namespace Profile
