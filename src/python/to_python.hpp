// Turns the document model into new Python objects (dicts, lists, str, int, float, bool).
#pragma once

#include <pybind11/pybind11.h>

#include "json/evaluation.hpp"
#include "model/id_collection.hpp"
#include "model/object.hpp"

namespace Profile {

// Each returns a new reference. Without an evaluation the tree is converted
// as stored. With one, which must have walked the converted tree (see
// check_evaluated_text), stored expressions become numbers and references to
// Value objects the converted values they stand for. A failing CPython call
// (for instance strict UTF-8 decoding of a string from a bytes document)
// throws pybind11::error_already_set with the Python error still pending.
pybind11::object document_to_python(const Object& root, Evaluation* evaluation);
// The values dict: each Value object's id mapped to its converted value.
pybind11::dict values_to_python(const IdCollection& ids, Evaluation* evaluation);

}  // namespace Profile
