// The table of ids of one parsed document, filled by the check walk.
#pragma once

#include <memory>
#include <string_view>
#include <unordered_map>

#include "model/object.hpp"

namespace Profile {

// Keys view the ids inside the tree, and the entries point into it: a table is
// valid only while the root it was built from is alive.
struct IdCollection {
  std::unordered_map<std::string_view, const Object*> objects;
  std::unordered_map<std::string_view, const Attribute*> values;

  // The check walk: fills both tables from `object` down, enforcing the id,
  // Value and Profile rules; throws SemanticError at the first broken rule.
  void collect(const std::shared_ptr<Object>& object);
};

}  // namespace Profile
