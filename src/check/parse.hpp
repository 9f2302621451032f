// Turns a document text into its validated root object and id table.
#pragma once

#include <memory>
#include <string_view>
#include <tuple>

#include "model/id_collection.hpp"
#include "model/object.hpp"
#include "peg/peglib.hpp"

namespace Profile {

// Parses `text` with the rule "Document", then runs the check walk and the
// reference resolution. A syntax error is a DocumentError whose message is
// one record "line:col message(rule)\n"; a broken document rule is a
// SemanticError. Both carry their location. The result keeps nothing of
// `text`. `interrupt`, when given, is called now and then during the syntax
// parse and may throw to abandon it.
std::tuple<std::shared_ptr<Object>, IdCollection> parse(std::string_view text,
                                                        const peg::Interrupt& interrupt = nullptr);

}  // namespace Profile
