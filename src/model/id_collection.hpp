// The table of ids of one parsed document, filled by the check walk (src/check/id_collection.hpp).
#pragma once

#include <string_view>
#include <unordered_map>

#include "model/object.hpp"
#include "model/object_table.hpp"

namespace Profile {

// Keys view the ids inside the tree, and the entries point into it: a table is
// valid only while the root it was built from is alive.
struct IdCollection {
  ObjectTable objects;
  // Each Value object's id, mapped to its `value` attribute.
  std::unordered_map<std::string_view, const Attribute*> values;
};

}  // namespace Profile
