// PyProfile: parses its own copy of the text once and converts the result on request.
#include "python/py_profile.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "check/locate.hpp"
#include "check/parse.hpp"
#include "json/json_writer.hpp"
#include "model/document_error.hpp"
#include "python/to_python.hpp"

PyProfile::PyProfile(std::string text) : text_(std::move(text)) {
  // A failure is a DocumentError that knows its place already.
  std::tie(root_, ids_) = Profile::parse(std::string_view(text_));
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
  try {
    return Profile::to_json(root_, eval_expressions);
  } catch (Profile::DocumentError& error) {
    // The writer names the node that failed; the text is here.
    Profile::locate(error, text_, *root_);
    throw;
  }
}
