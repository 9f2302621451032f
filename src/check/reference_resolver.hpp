// The resolution walk: duplicate attribute names and references that the id table cannot resolve.
#pragma once

#include <memory>

#include "model/id_collection.hpp"
#include "model/object.hpp"
#include "model/value.hpp"

namespace Profile {

// Validates only: the tree and the table are left as they are. Throws
// SemanticError at the first failure.
struct ReferenceResolver {
  const IdCollection& ids;

  void resolve_object(const std::shared_ptr<Object>& object) const;
  void resolve_value(const Value& value) const;
  void resolve_expression(const RawExpression& expression) const;
};

}  // namespace Profile
