// DocumentText: reads a document's bytes from str, bytes, bytearray or a binary file.
#include "python/document_text.hpp"

#include "python/exception_state.hpp"

namespace py = pybind11;

namespace {

// The message tomllib gives, for the suffix of this language.
constexpr const char* text_mode_file =
    "File must be opened in binary mode, e.g. use `open('doc.profile', 'rb')`";

std::string read_result_is_not_bytes(py::handle data) {
  return "read() must return bytes, not " + std::string(Py_TYPE(data.ptr())->tp_name);
}

}  // namespace

bool document_text_from(py::handle object, DocumentText& text) {
  // The copy below is the first allocation of a call that may be short of memory.
  prepare_exception_state();
  PyObject* source = object.ptr();
  if (PyUnicode_Check(source)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(source, &size);
    if (data == nullptr) throw py::error_already_set();
    text.bytes.assign(data, static_cast<std::size_t>(size));
    return true;
  }
  if (PyBytes_Check(source)) {
    text.bytes.assign(PyBytes_AS_STRING(source),
                      static_cast<std::size_t>(PyBytes_GET_SIZE(source)));
    return true;
  }
  if (PyByteArray_Check(source)) {
    text.bytes.assign(PyByteArray_AS_STRING(source),
                      static_cast<std::size_t>(PyByteArray_GET_SIZE(source)));
    return true;
  }
  return false;
}

DocumentText read_document_text(py::handle file) {
  py::object data = file.attr("read")();
  if (PyUnicode_Check(data.ptr())) throw py::type_error(text_mode_file);
  DocumentText text;
  if (!document_text_from(data, text)) throw py::type_error(read_result_is_not_bytes(data));
  return text;
}
