// Turns the document model into new Python objects (dicts, lists, str, int, float, bool).
#pragma once

#include <pybind11/pybind11.h>

#include "model/id_collection.hpp"
#include "model/object.hpp"
#include "model/value.hpp"

namespace Profile {

// The constant strs of the dict form ("_type_", "object", ...), created once
// per conversion call and shared by every object that call builds.
struct PythonKeys {
  pybind11::object type_key;      // "_type_"
  pybind11::object class_key;     // "_class_"
  pybind11::object id_key;        // "_id_"
  pybind11::object children_key;  // "_children_"
  pybind11::object reference_key; // "reference"
  pybind11::object value_key;     // "value"
  pybind11::object object_type;   // "object"
  pybind11::object reference_type;  // "reference"
  pybind11::object expression_type; // "expression"

  PythonKeys();
};

// Each returns a new reference. A failing CPython call (for instance strict
// UTF-8 decoding of a string from a bytes document) throws
// pybind11::error_already_set with the Python error still pending.
pybind11::object value_to_python(const Value& value, const PythonKeys& keys);
pybind11::object object_to_python(const Object& object, const PythonKeys& keys);
pybind11::object dict_to_python(const Dict& dict, const PythonKeys& keys);
pybind11::object list_to_python(const List& list, const PythonKeys& keys);
pybind11::object reference_to_python(const Reference& reference, const PythonKeys& keys);
pybind11::object expression_to_python(const RawExpression& expression, const PythonKeys& keys);

// The values dict: each Value object's id mapped to its converted value.
pybind11::dict values_to_python(const IdCollection& ids, const PythonKeys& keys);

}  // namespace Profile
