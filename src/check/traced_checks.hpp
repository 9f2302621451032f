// The checks of a parsed document from what its actions noted, without a walk over the tree.
#pragma once

#include "model/id_collection.hpp"
#include "parser/check_trace.hpp"

namespace Profile {

// True when the document breaks no id, Value, Profile or reference rule;
// `ids` is then the table collect_ids would make, `values` in the same
// order. False, and `ids` left in any state, when there may be a fault: the
// walks over the tree (collect_ids, ReferenceResolver) are the ones that
// find the first and report it. What the table does not need of the trace
// is freed on the way.
bool traced_checks_pass(CheckTrace& trace, IdCollection& ids);

}  // namespace Profile
