// Turns a document text into its validated root object and id table.
#pragma once

#include <memory>
#include <string_view>
#include <tuple>

#include "model/id_collection.hpp"
#include "model/object.hpp"

namespace Profile {

// Parses `text` with the rule "Document", then runs the check walk and the
// reference resolution. A syntax error is a DocumentError whose message is
// one record "line:col message(rule)\n"; a broken document rule is a
// SemanticError. Both carry their location. The result keeps nothing of `text`.
std::tuple<std::shared_ptr<Object>, IdCollection> parse(std::string_view text);

}  // namespace Profile
