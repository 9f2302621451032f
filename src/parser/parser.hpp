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

// A second parser, built on first use, for error reports only: the same
// grammar and actions, and besides, the actions record where the nodes they
// build stand in the text, into the SourceMap* that the parse's user data
// must hold (src/parser/source_map.hpp). The shared parser's actions record
// nothing, so a document that is fine pays nothing for positions.
const peg::parser& get_locating_parser();

}  // namespace Profile
