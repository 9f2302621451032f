// PyProfile: parses its own copy of the text once and converts the result on request.
#include "python/py_profile.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "check/parse.hpp"
#include "json/json_writer.hpp"
#include "model/semantic_error.hpp"
#include "python/to_python.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// A syntax-error record quotes the input where it failed, so for a bytes
// document it may hold bytes that are not UTF-8. Python could not build the
// RuntimeError's message from those and would raise a decoding error instead;
// such bytes are written as \xNN, as Python's backslashreplace does.
std::string python_message(const char* message) {
  const std::string_view text(message);
  PyObject* strict = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  if (strict != nullptr) {
    Py_DECREF(strict);
    return std::string(text);
  }
  PyErr_Clear();
  pybind11::str replaced = pybind11::reinterpret_steal<pybind11::str>(PyUnicode_DecodeUTF8(
      text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace"));
  if (!replaced) throw pybind11::error_already_set();
  return std::string(replaced);
}

// Lets Ctrl-C end a long parse: Python's signal handlers run here, and an
// exception they raise (KeyboardInterrupt) abandons the parse.
void check_signals() {
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

}  // namespace

PyProfile::PyProfile(std::string text) : text_(std::move(text)) {
  try {
    std::tie(root_, ids_) = Profile::parse(std::string_view(text_), check_signals);
#if defined(__GLIBC__)
    // The parse frees as much as it keeps (the values of abandoned attempts,
    // a list's element values once moved into it), scattered among what it
    // keeps, where the allocator would hold the pages for the rest of the
    // process: give the free pages back.
    malloc_trim(0);
#endif
  } catch (const Profile::SemanticError&) {
    throw;  // names in these messages are identifiers: plain ASCII
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(python_message(error.what()));
  }
}

pybind11::dict PyProfile::values() const {
  Profile::PythonKeys keys;
  return Profile::values_to_python(ids_, keys);
}

pybind11::object PyProfile::to_ast() const {
  Profile::PythonKeys keys;
  return Profile::object_to_python(*root_, keys);
}

std::string PyProfile::to_json_ast(bool eval_expressions) const {
  return Profile::to_json(root_, eval_expressions);
}
