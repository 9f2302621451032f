// The one nesting bound of the module: how deep brackets may nest in a document.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace Profile {

// Objects, dicts, lists and parenthesised expressions each open one bracket
// level; every walk over a document recurses once per level.
inline constexpr std::size_t max_nesting_depth = 256;

// The offset of the first bracket that opens a level beyond max_nesting_depth,
// skipping strings and comments as the grammar reads them.
std::optional<std::size_t> find_excess_nesting(std::string_view text);

}  // namespace Profile
