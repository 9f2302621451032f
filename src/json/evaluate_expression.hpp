// Computes stored expressions against the numbers of a document's Value objects.
#pragma once

#include <memory>

#include "model/id_collection.hpp"
#include "model/value.hpp"
#include "model/values_table.hpp"

namespace Profile {

// The id of every Value object in `ids`, mapped to that object's value
// (shared with the tree). Valid only while the tree is alive.
ValuesTable build_values_table(const IdCollection& ids);

// Parses `expression.text` again with the rule "Expr", the references taking
// their numbers from `values`. The result is an integer or a float; anything
// else is reported as a DocumentError placed at the expression.
std::shared_ptr<Value> evaluate_expression(const RawExpression& expression,
                                           const ValuesTable& values);

}  // namespace Profile
