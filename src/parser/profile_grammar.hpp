// The grammar text of the profile language, handed unchanged to the PEG engine.
#pragma once

#include <string_view>

namespace Profile {

// The whole grammar: rules, layout and the four section comments, 1449 bytes.
extern const std::string_view profile_grammar;

}  // namespace Profile
