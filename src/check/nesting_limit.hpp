// Finds brackets nested deeper than a document may nest (quorvin::limits::document_nesting).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace Profile {

// The offset of the first bracket (of an object, dict, list or parenthesised
// expression) that opens a level beyond quorvin::limits::document_nesting,
// skipping strings and comments as the grammar reads them.
std::optional<std::size_t> find_excess_nesting(std::string_view text);

}  // namespace Profile
