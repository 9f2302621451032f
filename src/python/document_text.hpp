// DocumentText: the text of a document as Python hands it over, and its argument conversion.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// The bytes of a document: a str as UTF-8, a bytes or bytearray object as it
// is. A str or bytes object cannot change, so it is held by reference and its
// bytes are read in place, or, for a str that is not ASCII, encoded again
// whenever they are needed; a bytearray, which its owner may change later, is
// copied. A Profile thus keeps no second copy of an immutable text.
// Room for a str's UTF-8 bytes, which views of the text point into: from
// the heap, or for a large text in pages of its own (page_mapping.hpp),
// whose faults cost less, given back whole when the buffer goes.
class Utf8Buffer {
 public:
  Utf8Buffer() = default;
  Utf8Buffer(const Utf8Buffer&) = delete;
  Utf8Buffer& operator=(const Utf8Buffer&) = delete;
  ~Utf8Buffer() { release(); }

  // Room for `bytes`, left uninitialised, in place of any held before.
  char* reserve(std::size_t bytes);

 private:
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t bytes_ = 0;
  bool mapped_ = false;
};

class DocumentText {
 public:
  DocumentText() = default;
  // Held by reference: a str or bytes object.
  explicit DocumentText(pybind11::object immutable) : source_(std::move(immutable)) {}
  // Owned: a copy of a mutable buffer's bytes.
  explicit DocumentText(std::string bytes) : bytes_(std::move(bytes)) {}

  // The bytes, viewed in place where they exist as such; else encoded into
  // `buffer`, which must outlive the view. A str that UTF-8 cannot encode (a
  // lone surrogate) raises the UnicodeEncodeError that str.encode("utf-8")
  // raises, as error_already_set. Needs the GIL for a held object.
  std::string_view utf8(Utf8Buffer& buffer) const;

 private:
  pybind11::object source_;
  std::string bytes_;
};

// Fills `text` from a str, bytes or bytearray object; false for any other object.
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
