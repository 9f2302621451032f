// The one shared parser of the profile language, built from the grammar with its actions.
#pragma once

#include "peg/peglib.hpp"

namespace Profile {

// Loads the grammar and attaches the semantic actions. Throws
// std::runtime_error("Failed to load profile grammar") if the text is refused.
peg::parser create_parser();

// The process-wide parser, built on first use; a failed build is tried again
// on the next call. Only read after it is built.
const peg::parser& get_parser();

}  // namespace Profile
