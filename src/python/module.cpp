// The Python module quorvin: version, Profile, parse, load and ProfileError.
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "python/document_text.hpp"
#include "python/exception_state.hpp"
#include "python/profile_error.hpp"
#include "python/profile_instance.hpp"
#include "python/py_profile.hpp"

namespace py = pybind11;

namespace {

constexpr const char* module_doc =
    R"(Reads documents of the profile language, checks them and converts them.

A document is one object: a class name, an optional id, and a body of
attributes (name: value) and child objects. Profile(text) parses and checks
it once; its methods give the document as Python objects or JSON text.

>>> import quorvin
>>> profile = quorvin.Profile('Box b { Value w { value: 4 } area: w * 2 }')
>>> profile.values()
{'w': 4}
>>> print(quorvin.parse('t { x: [1, 2] }').to_json_ast())
{
    "_type_": "object",
    "_class_": "t",
    "x": [1, 2]
}

Errors in a document raise ProfileError, a RuntimeError and a ValueError,
with one message and its place (lineno, colno).)";

constexpr const char* profile_doc = R"(A parsed and checked profile document, which never changes.

Profile(text) takes the document as str (read as UTF-8), bytes or bytearray,
given by position; parse(text) and load(binary_file) do the same. A syntax
error or a broken rule raises ProfileError.

>>> profile = Profile('Sensor s { Value gain { value: 2 } scale: gain * 1.5 }')
>>> profile.to_ast()['scale']
{'_type_': 'expression', 'value': 'gain * 1.5'}
>>> profile.to_ast(eval_expressions=True)['scale']
3.0
>>> profile.to_json_ast().splitlines()[-2]
'    "scale": "3.00000"')";

constexpr const char* load_doc =
    "A Profile from a file opened in binary mode, as tomllib.load reads TOML.";

}  // namespace

// Registration order is the order in which the names appear in the module and the class.
// Every call runs with the GIL held: the module is not marked free-threading safe.
PYBIND11_MODULE(quorvin, m, py::mod_gil_not_used(false)) {
  m.doc() = module_doc;
  m.attr("__version__") = QUORVIN_VERSION;

  // Every entry makes the thread's exception state ready first (see
  // exception_state.hpp); the text's conversion does so itself. No py::arg on
  // the text: it can only be given by position. Methods take self as a
  // BuiltProfile, which refuses an instance that was never initialised.
  const auto ready = py::call_guard<ExceptionStateReady>();
  py::class_<PyProfile> profile_class(m, "Profile", profile_doc);
  profile_class
      .def(py::init([](DocumentText text) { return new PyProfile(std::move(text)); }), ready)
      .def(
          "values",
          [](BuiltProfile self, bool eval_expressions) { return self->values(eval_expressions); },
          "Profile values.", py::arg("eval_expressions").none(true) = false, ready)
      .def(
          "to_ast",
          [](BuiltProfile self, bool eval_expressions) { return self->to_ast(eval_expressions); },
          "Profile AST representation.", py::arg("eval_expressions").none(true) = false, ready)
      .def(
          "to_json_ast",
          [](BuiltProfile self, bool eval_expressions) {
            return self->to_json_ast(eval_expressions);
          },
          "Profile JSON representation.", py::arg("eval_expressions").none(true) = true, ready);
  refuse_second_init(profile_class);

  // Returned by value: pybind11 moves the local into the new instance.
  m.def(
      "parse", [](DocumentText text) { return PyProfile(std::move(text)); }, ready);
  m.def(
      "load", [](py::object file) { return PyProfile(read_document_text(file)); }, load_doc, ready);

  // Every failure of a document; a subclass of RuntimeError and ValueError.
  register_profile_error(m);
}
