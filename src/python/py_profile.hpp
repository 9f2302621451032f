// PyProfile: the native object behind one Python Profile, a parsed document and its text.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "model/id_collection.hpp"
#include "model/object.hpp"
#include "python/document_text.hpp"

class PyProfile {
 public:
  // Parses `text` once; throws what the parse throws, leaving nothing behind.
  explicit PyProfile(DocumentText text);

  PyProfile(PyProfile&&) = default;
  PyProfile& operator=(PyProfile&&) = default;
  PyProfile(const PyProfile&) = delete;
  PyProfile& operator=(const PyProfile&) = delete;

  // The id of each Value object mapped to its value. With the flag,
  // evaluated as in the JSON text: refused exactly when that text is.
  pybind11::dict values(bool eval_expressions) const;
  // The whole document as nested dicts and lists, evaluated likewise.
  pybind11::object to_ast(bool eval_expressions) const;
  // The document as indented JSON text.
  std::string to_json_ast(bool eval_expressions) const;

 private:
  // The text as given: the caller's str or bytes object itself, or a copy of
  // a bytearray. Read again only to find the place of a later error.
  DocumentText text_;
  std::shared_ptr<Profile::Object> root_;
  // The id table is not kept: it is made again from the tree, in the same
  // order, by the views that need it. Kept, it cost a fifth of the tree.
  Profile::IdCollection ids() const;
};
