// Turns the document model into new Python objects through the CPython C API.
#include "python/to_python.hpp"

#include <string>
#include <utility>
#include <variant>

namespace py = pybind11;

namespace Profile {
namespace {

// Called right after a CPython call returned NULL: the interpreter's error
// (MemoryError, UnicodeDecodeError, ...) travels to Python unchanged.
[[noreturn]] void raise_pending(const char* what) {
  if (PyErr_Occurred()) throw py::error_already_set();
  py::pybind11_fail(std::string("Could not allocate ") + what + " object!");
}

py::object steal(PyObject* object, const char* what) {
  if (object == nullptr) raise_pending(what);
  return py::reinterpret_steal<py::object>(object);
}

py::object interned(const char* text) { return steal(PyUnicode_InternFromString(text), "str"); }

// Strict UTF-8: a bytes document may hold strings that are not valid UTF-8.
py::object to_str(const std::string& text) {
  return steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr),
               "str");
}

py::object new_dict() { return steal(PyDict_New(), "dict"); }

// The later store wins for a key already present; the key keeps its first position.
void store(const py::object& dict, const py::object& key, const py::object& value) {
  if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) != 0) raise_pending("dict item");
}

// The two-entry dict of a reference or an expression.
py::object tagged_pair(const py::object& type, const py::object& key, const std::string& text,
                       const PythonKeys& keys) {
  py::object result = new_dict();
  store(result, keys.type_key, type);
  store(result, key, to_str(text));
  return result;
}

}  // namespace

PythonKeys::PythonKeys()
    : type_key(interned("_type_")),
      class_key(interned("_class_")),
      id_key(interned("_id_")),
      children_key(interned("_children_")),
      reference_key(interned("reference")),
      value_key(interned("value")),
      object_type(interned("object")),
      reference_type(interned("reference")),
      expression_type(interned("expression")) {}

py::object value_to_python(const Value& value, const PythonKeys& keys) {
  switch (value.index()) {
    case kind::object:
      return object_to_python(**std::get_if<kind::object>(&value), keys);
    case kind::dict:
      return dict_to_python(**std::get_if<kind::dict>(&value), keys);
    case kind::list:
      return list_to_python(**std::get_if<kind::list>(&value), keys);
    case kind::string:
      return to_str(*std::get_if<kind::string>(&value));
    case kind::boolean: {
      PyObject* singleton = *std::get_if<kind::boolean>(&value) ? Py_True : Py_False;
      Py_INCREF(singleton);
      return py::reinterpret_steal<py::object>(singleton);
    }
    case kind::integer:
      return steal(PyLong_FromLong(*std::get_if<kind::integer>(&value)), "int");
    case kind::floating:
      return steal(PyFloat_FromDouble(*std::get_if<kind::floating>(&value)), "float");
    case kind::reference:
      return reference_to_python(*std::get_if<kind::reference>(&value), keys);
    case kind::raw_expression:
      return expression_to_python(*std::get_if<kind::raw_expression>(&value), keys);
  }
  // Only a valueless variant gets here; the parser never leaves one behind.
  throw std::bad_variant_access();
}

py::object object_to_python(const Object& object, const PythonKeys& keys) {
  py::object result = new_dict();
  store(result, keys.type_key, keys.object_type);
  store(result, keys.class_key, to_str(object.class_name));
  if (!object.id.empty()) store(result, keys.id_key, to_str(object.id));
  if (!object.children.empty()) {
    const auto count = static_cast<Py_ssize_t>(object.children.size());
    py::object children = steal(PyList_New(count), "list");
    for (Py_ssize_t i = 0; i < count; ++i)
      PyList_SET_ITEM(children.ptr(), i,
                      object_to_python(*object.children[static_cast<size_t>(i)], keys).release().ptr());
    store(result, keys.children_key, children);
  }
  for (const auto& attribute : object.attributes) {
    // Value before key, so a bad string in the value is the error that gets reported.
    py::object converted = value_to_python(*attribute.value, keys);
    store(result, to_str(attribute.name), converted);
  }
  return result;
}

py::object dict_to_python(const Dict& dict, const PythonKeys& keys) {
  py::object result = new_dict();
  for (const auto& [key, value] : dict.items) {
    py::object converted = value_to_python(value, keys);
    store(result, to_str(key), converted);
  }
  return result;
}

py::object list_to_python(const List& list, const PythonKeys& keys) {
  const auto count = static_cast<Py_ssize_t>(list.items.size());
  // A list dealloc skips the NULL slots left by a conversion that failed half way.
  py::object result = steal(PyList_New(count), "list");
  for (Py_ssize_t i = 0; i < count; ++i)
    PyList_SET_ITEM(result.ptr(), i,
                    value_to_python(list.items[static_cast<size_t>(i)], keys).release().ptr());
  return result;
}

py::object reference_to_python(const Reference& reference, const PythonKeys& keys) {
  return tagged_pair(keys.reference_type, keys.reference_key, reference.name, keys);
}

py::object expression_to_python(const RawExpression& expression, const PythonKeys& keys) {
  return tagged_pair(keys.expression_type, keys.value_key, expression.text, keys);
}

py::dict values_to_python(const IdCollection& ids, const PythonKeys& keys) {
  py::object result = new_dict();
  for (const auto& [id, attribute] : ids.values) {
    py::object converted = value_to_python(*attribute->value, keys);
    py::object key = steal(
        PyUnicode_DecodeUTF8(id.data(), static_cast<Py_ssize_t>(id.size()), nullptr), "str");
    store(result, key, converted);
  }
  return py::reinterpret_steal<py::dict>(result.release());
}

}  // namespace Profile
