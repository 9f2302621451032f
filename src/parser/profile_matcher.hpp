// The matcher generated at build time from the profile grammar's text
// (generate_profile_matcher.cpp writes its source into the build directory).
#pragma once

#include "peg/compiled.hpp"

namespace Profile {

extern const peg::CompiledMatcher profile_matcher;

}  // namespace Profile
