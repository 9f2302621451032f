// The check walk: the id table of a document tree, built while the id, Value and Profile rules are
// enforced.
#pragma once

#include <string_view>

#include "model/id_collection.hpp"
#include "model/object.hpp"
#include "model/object_rules.hpp"

namespace Profile {

// Fills the table from `root` down: objects reached through children and
// through attributes that hold an object directly (lists and dicts are not
// searched). Throws SemanticError at the first broken rule. The table views
// the tree: it is valid only while `root` is alive.
IdCollection collect_ids(const Object& root);

}  // namespace Profile
