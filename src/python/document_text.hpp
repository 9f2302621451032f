// DocumentText: the text of a document as Python hands it over, and its argument conversion.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

// The bytes of a document: a str as UTF-8, a bytes or bytearray object as it is.
struct DocumentText {
  std::string bytes;
};

// Fills `text` from a str, bytes or bytearray object; false for any other
// object. A str that UTF-8 cannot encode (a lone surrogate) raises the
// UnicodeEncodeError that str.encode("utf-8") raises, as error_already_set.
bool document_text_from(pybind11::handle object, DocumentText& text);

// What read() of a file opened in binary mode returns; TypeError for a file
// opened in text mode, as tomllib.load does.
DocumentText read_document_text(pybind11::handle file);

namespace pybind11::detail {

// The text parameter of Profile, parse: shown as "str | bytes | bytearray" in
// the generated signatures; any other object is the dispatcher's TypeError.
template <>
struct type_caster<DocumentText> {
  PYBIND11_TYPE_CASTER(DocumentText, const_name("str | bytes | bytearray"));

  bool load(handle source, bool /*convert*/) { return document_text_from(source, value); }
};

}  // namespace pybind11::detail
