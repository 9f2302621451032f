// Writes a document tree as indented JSON text, optionally with expressions computed.
#pragma once

#include <cstdint>
#include <string>

#include "json/evaluation.hpp"
#include "model/id_collection.hpp"
#include "model/object.hpp"

namespace Profile {

// The document under `root`, whose id table is `ids`, as JSON text; with
// `eval_expressions` stored expressions are computed and references to
// Value objects replaced. An evaluation that fails throws a DocumentError
// whose place names the reference or the identifier in an expression that
// failed; the caller, which holds the text, locates it (Profile::locate).
std::string to_json(const Object& root, const IdCollection& ids, bool eval_expressions);

// Walks the evaluated JSON text of `root` without keeping it: raises every
// error writing it would raise, and leaves `evaluation` ready to substitute
// every reference under `root`. Evaluated Python trees pass this first, so
// they are refused exactly when the text is. Returns the text's size in
// bytes, or 0 without Value objects: then nothing can fail, and nothing is walked.
std::uint64_t check_evaluated_text(const Object& root, Evaluation& evaluation);

// The JSON text of one float, quotes included: "1.50000", "-inf".
std::string json_float(double number);

}  // namespace Profile
