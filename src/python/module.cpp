// The Python module quorvin: its version, the class Profile, the function parse and ProfileError.
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "python/document_text.hpp"
#include "python/profile_error.hpp"
#include "python/py_profile.hpp"

namespace py = pybind11;

// Registration order is the order in which the names appear in the module and the class.
// Every call runs with the GIL held: the module is not marked free-threading safe.
PYBIND11_MODULE(quorvin, m, py::mod_gil_not_used(false)) {
  m.attr("__version__") = QUORVIN_VERSION;

  // No py::arg on the text: it can only be given by position. It is taken as
  // a std::string is (str as UTF-8, bytes and bytearray, nothing else; see
  // DocumentText), and the PyProfile made on the heap from it.
  py::class_<PyProfile>(m, "Profile")
      .def(py::init([](DocumentText text) { return new PyProfile(std::move(text.bytes)); }))
      .def("values", &PyProfile::values, "Profile values.",
           py::arg("eval_expressions").none(true) = false)
      .def("to_ast", &PyProfile::to_ast, "Profile AST representation.",
           py::arg("eval_expressions").none(true) = false)
      .def("to_json_ast", &PyProfile::to_json_ast, "Profile JSON representation.",
           py::arg("eval_expressions").none(true) = true);

  // Returned by value: pybind11 moves the local into the new instance.
  m.def("parse", [](DocumentText text) { return PyProfile(std::move(text.bytes)); });

  // Every failure of a document; a subclass of RuntimeError and ValueError.
  register_profile_error(m);
}
