// Turns a loaded grammar into the C++ source of a matcher for it alone (see
// compiled.hpp), built into the program that parses with that grammar.
#pragma once

#include <string>
#include <string_view>

#include "peg/grammar.hpp"

namespace peg {

// The source of a translation unit that defines `const peg::CompiledMatcher
// <qualified_name>` for `grammar`, loaded from `grammar_text`. The name's
// namespace, if any, must be declared by `header` (included first). Throws
// std::invalid_argument for a grammar past the compiled form's bounds.
std::string generate_matcher(const Grammar& grammar, std::string_view grammar_text,
                             std::string_view header, std::string_view qualified_name);

}  // namespace peg
