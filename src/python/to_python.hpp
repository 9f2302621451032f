// Turns the document model into new Python objects (dicts, lists, str, int, float, bool).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "json/evaluation.hpp"
#include "model/expression.hpp"
#include "model/id_collection.hpp"
#include "model/object.hpp"
#include "model/value.hpp"

namespace Profile {

// The strs one conversion call shares between the objects it builds: the
// constant ones of the dict form ("_type_", "object", ...), and the names
// met so far in the call. Nothing is kept from one call to the next.
struct PythonKeys {
  pybind11::object type_key;         // "_type_"
  pybind11::object class_key;        // "_class_"
  pybind11::object id_key;           // "_id_"
  pybind11::object children_key;     // "_children_"
  pybind11::object reference_key;    // "reference"
  pybind11::object value_key;        // "value"
  pybind11::object object_type;      // "object"
  pybind11::object reference_type;   // "reference"
  pybind11::object expression_type;  // "expression"

  // With an evaluation, which must have walked the converted tree (see
  // check_evaluated_text), stored expressions become numbers and references
  // to Value objects the converted values they stand for.
  Evaluation* evaluation = nullptr;

  PythonKeys();

  // The str of an attribute name, dict key or class name, made once per call
  // and owned by this object. `text` must outlive it: it points into the tree.
  pybind11::handle name(std::string_view text);

 private:
  void grow();

  // Open addressing with linear probing; an empty str marks a free slot.
  std::vector<std::pair<std::string_view, pybind11::object>> names_;
  std::size_t used_ = 0;
};

// Each returns a new reference. A failing CPython call (for instance strict
// UTF-8 decoding of a string from a bytes document) throws
// pybind11::error_already_set with the Python error still pending.
pybind11::object value_to_python(const Value& value, PythonKeys& keys);
pybind11::object object_to_python(const Object& object, PythonKeys& keys);
pybind11::object dict_to_python(const Dict& dict, PythonKeys& keys);
pybind11::object list_to_python(const List& list, PythonKeys& keys);
pybind11::object reference_to_python(const Reference& reference, PythonKeys& keys);
pybind11::object expression_to_python(const RawExpression& expression, PythonKeys& keys);
// A computed expression: an int, or a float of the very same double.
pybind11::object number_to_python(const Number& number);

// The values dict: each Value object's id mapped to its converted value.
pybind11::dict values_to_python(const IdCollection& ids, PythonKeys& keys);

}  // namespace Profile
