// The life of a Python Profile's native object: the checks on uninitialised and rebuilt instances.
#include "python/profile_instance.hpp"

#include <string>

#include "python/exception_state.hpp"

namespace py = pybind11;

namespace {

constexpr const char* not_initialised =
    "Profile is not initialised: create it with Profile(text), parse(text) or load(file)";
constexpr const char* already_initialised =
    "Profile is already initialised: a Profile never changes once built";

// pybind11's constructor, kept for the process's life (the module is never unloaded).
PyObject* pybind11_init = nullptr;
// Its docstring, which the replacement shows as its own.
std::string init_doc;

const py::detail::type_info* profile_type() { return py::detail::get_type_info(typeid(PyProfile)); }

// The slot of the PyProfile in `self`, a Profile instance.
py::detail::value_and_holder profile_slot(py::handle self) {
  return reinterpret_cast<py::detail::instance*>(self.ptr())->get_value_and_holder(profile_type());
}

bool is_profile(py::handle self) {
  return PyObject_TypeCheck(self.ptr(), profile_type()->type) != 0;
}

bool holds_document(py::handle self) {
  return is_profile(self) && profile_slot(self).holder_constructed();
}

// Bound to the class as an instance method, so `args` starts with the instance.
PyObject* guarded_init(PyObject* /*profile_class*/, PyObject* args, PyObject* kwargs) {
  prepare_exception_state();
  if (PyTuple_GET_SIZE(args) > 0 && holds_document(PyTuple_GET_ITEM(args, 0))) {
    PyErr_SetString(PyExc_TypeError, already_initialised);
    return nullptr;
  }
  return PyObject_Call(pybind11_init, args, kwargs);
}

PyMethodDef guarded_init_definition = {
    "__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded_init)),
    METH_VARARGS | METH_KEYWORDS, nullptr};

}  // namespace

const PyProfile* built_profile(py::handle self) {
  if (!is_profile(self)) return nullptr;
  py::detail::value_and_holder slot = profile_slot(self);
  // Before the holder exists, pybind11 would allocate raw memory for the value
  // and hand that over as the object.
  if (!slot.holder_constructed()) throw py::type_error(not_initialised);
  return static_cast<const PyProfile*>(slot.value_ptr());
}

void refuse_second_init(py::class_<PyProfile>& profile_class) {
  // Through the class, the instance method gives the function it wraps.
  py::object init = profile_class.attr("__init__");
  init_doc = py::str(init.attr("__doc__"));
  guarded_init_definition.ml_doc = init_doc.c_str();
  pybind11_init = init.release().ptr();
  py::object function = py::reinterpret_steal<py::object>(
      PyCFunction_NewEx(&guarded_init_definition, profile_class.ptr(), nullptr));
  if (!function) throw py::error_already_set();
  py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
  if (!method) throw py::error_already_set();
  profile_class.attr("__init__") = method;
}
