// quorvin.ProfileError: the message of a DocumentError whole, with msg, lineno, colno and pos.
#include "python/profile_error.hpp"

#include <exception>
#include <string>

#include "model/document_error.hpp"

namespace py = pybind11;

namespace {

constexpr const char* profile_error_doc =
    "A document that quorvin refuses: a syntax error, a broken rule or a failed evaluation.\n"
    "\n"
    "str(error) is the whole message. msg is the message without the place (for a syntax\n"
    "error, the record's text between 'LINE:COLUMN ' and '(rule)'); lineno and colno give\n"
    "the place, both from 1 (lines end at line feeds, columns count characters); pos is\n"
    "its byte offset in the document's UTF-8 text.";

// The class, created once with the module, which keeps it alive from then on.
PyObject* profile_error_type = nullptr;

// A message for Python. A syntax-error record quotes the input, which in a
// bytes document may hold bytes that are not UTF-8: those read \xNN, as with
// backslashreplace. A NUL stays a NUL: the message is taken whole, never
// through what().
PyObject* python_text(const std::string& text) {
  const auto size = static_cast<Py_ssize_t>(text.size());
  PyObject* strict = PyUnicode_DecodeUTF8(text.data(), size, "strict");
  if (strict != nullptr) return strict;
  PyErr_Clear();
  return PyUnicode_DecodeUTF8(text.data(), size, "backslashreplace");
}

bool set_attribute(PyObject* instance, const char* name, PyObject* value) {
  if (value == nullptr) return false;
  const int failed = PyObject_SetAttrString(instance, name, value);
  Py_DECREF(value);
  return failed == 0;
}

// Raises the ProfileError of `error`; on a failure on the way (memory), the
// Python error of that failure is what stays set.
void raise_profile_error(const Profile::DocumentError& error) {
  // Every failure the module reports has a place; should one have none, it
  // is reported at the start of the text.
  const Profile::Location location = error.location.value_or(Profile::Location{});
  PyObject* message = python_text(error.message);
  if (message == nullptr) return;
  PyObject* instance = PyObject_CallOneArg(profile_error_type, message);
  Py_DECREF(message);
  if (instance == nullptr) return;
  if (set_attribute(instance, "msg", python_text(error.msg)) &&
      set_attribute(instance, "lineno", PyLong_FromSize_t(location.line)) &&
      set_attribute(instance, "colno", PyLong_FromSize_t(location.column)) &&
      set_attribute(instance, "pos", PyLong_FromSize_t(location.offset)))
    PyErr_SetObject(profile_error_type, instance);
  Py_DECREF(instance);
}

}  // namespace

void register_profile_error(py::module_& module) {
  py::tuple bases = py::make_tuple(py::handle(PyExc_RuntimeError), py::handle(PyExc_ValueError));
  PyObject* type =
      PyErr_NewExceptionWithDoc("quorvin.ProfileError", profile_error_doc, bases.ptr(), nullptr);
  if (type == nullptr) throw py::error_already_set();
  profile_error_type = type;  // the reference that keeps it; the module adds its own
  module.add_object("ProfileError", py::handle(type));

  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const Profile::DocumentError& error) {
      raise_profile_error(error);
    }
  });
}
