// Evaluation is a second parse of the stored text: the expression actions
// read the values table from the user data and fold the numbers.
#include "json/evaluate_expression.hpp"

#include <any>
#include <stdexcept>
#include <string>

#include "model/document_error.hpp"
#include "model/messages.hpp"
#include "parser/parser.hpp"

namespace Profile {

namespace {

DocumentError not_a_number(const RawExpression& expression) {
  return DocumentError(messages::not_a_number(expression.text),
                       Place::identifier_in(expression, ""));
}

}  // namespace

ValuesTable build_values_table(const IdCollection& ids) {
  ValuesTable values;
  values.reserve(ids.values.size());
  for (const auto& [id, attribute] : ids.values) values.emplace(id, attribute->value);
  return values;
}

std::shared_ptr<Value> evaluate_expression(const RawExpression& expression,
                                           const ValuesTable& values) {
  const peg::Definition& expr = get_parser()["Expr"];
  std::any user_data = &values;
  Value result;
  peg::Result outcome;
  try {
    outcome =
        expr.parse_and_get_value(expression.text.data(), expression.text.size(), user_data, result);
  } catch (DocumentError& error) {
    // The expression actions know the id they could not use ("Cannot use
    // 'ID' within expression"), not where its expression stands.
    if (error.place.node == nullptr)
      error.place = Place::identifier_in(expression, error.place.name);
    throw;
  }
  // The text matched "Expr" once already, so only a reference missing from
  // the table can leave something other than a number; it must not be handed
  // back, where it would be evaluated again.
  if (!outcome.ret || (kind_of(result) != Kind::integer && kind_of(result) != Kind::floating))
    throw not_a_number(expression);
  return std::make_shared<Value>(std::move(result));
}

}  // namespace Profile
