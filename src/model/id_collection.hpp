// The table of ids of one parsed document, filled by the check walk (src/check/id_collection.hpp).
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "model/object.hpp"
#include "model/object_table.hpp"

namespace Profile {

// Keys view the ids inside the tree, and the entries point into it: a table is
// valid only while the root it was built from is alive.
struct IdCollection {
  ObjectTable objects;
  // Each Value object's id with its `value` attribute, in the order the walk
  // met them. Ids are unique (`objects` refuses a repeat), and the entries
  // are only ever listed, so a list serves: cheaper to fill than a hash map.
  std::vector<std::pair<std::string_view, const Attribute*>> values;
};

}  // namespace Profile
