// Finds where in a document text an error lies, by parsing the text a second time.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "model/document_error.hpp"
#include "model/object.hpp"
#include "model/place.hpp"

namespace Profile {

// The byte offset of `place` in `text`, the document that the tree under
// `root` was parsed from; nullopt when the place names no node of that tree.
// The text is parsed again with a SourceMap as user data, and the new tree is
// walked beside `root` down to the twin of the named node, so this costs a
// parse and is meant for error reports only.
std::optional<std::size_t> locate(std::string_view text, const Object& root, const Place& place);

// Fills in `error.location` from `error.place` when it is not known yet.
void locate(DocumentError& error, std::string_view text, const Object& root);

}  // namespace Profile
