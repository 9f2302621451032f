// DocumentText: the text argument of Profile and parse, taken as pybind11 takes a std::string, minus the str's cache.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

// The UTF-8 bytes of a document, owned.
struct DocumentText {
  std::string bytes;
};

namespace pybind11::detail {

// Accepts exactly what the std::string caster accepts (str, bytes, bytearray;
// not a str holding a lone surrogate), under the same name. The difference:
// that caster reads a str through PyUnicode_AsUTF8AndSize, which leaves a
// UTF-8 copy inside any str that is not ASCII for as long as the str lives,
// as large as the text. Here a str of one-byte characters, the common case,
// is encoded straight into the owned bytes, and wider ones go through a
// temporary bytes object that is freed at once.
template <>
struct type_caster<DocumentText> {
  PYBIND11_TYPE_CASTER(DocumentText, const_name(PYBIND11_STRING_NAME));

  bool load(handle source, bool convert) {
    if (!source) return false;
    if (!PyUnicode_Check(source.ptr())) {
      make_caster<std::string> raw;  // bytes and bytearray, as before
      if (!raw.load(source, convert)) return false;
      value.bytes = cast_op<std::string&&>(std::move(raw));
      return true;
    }
    PyObject* text = source.ptr();
    if (PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND) {
      encode_latin1(static_cast<const unsigned char*>(PyUnicode_DATA(text)),
                    static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
      return true;
    }
    const object encoded = reinterpret_steal<object>(PyUnicode_AsUTF8String(text));
    if (!encoded) {
      PyErr_Clear();
      return false;
    }
    value.bytes.assign(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
    return true;
  }

  static handle cast(const DocumentText& text, return_value_policy policy, handle parent) {
    return make_caster<std::string>::cast(text.bytes, policy, parent);
  }

 private:
  // Code points below 256: ASCII runs are copied eight bytes at a time, the
  // rest take two bytes each.
  void encode_latin1(const unsigned char* data, std::size_t length) {
    std::size_t high = 0;
    for (std::size_t i = 0; i < length; ++i) high += data[i] >> 7;
    std::string& out = value.bytes;
    out.resize(length + high);
    if (high == 0) {
      std::memcpy(out.data(), data, length);
      return;
    }
    char* to = out.data();
    std::size_t i = 0;
    while (i < length) {
      std::uint64_t word = 0;
      if (length - i >= 8 && (std::memcpy(&word, data + i, 8), (word & 0x8080808080808080ull) == 0)) {
        std::memcpy(to, data + i, 8);
        to += 8;
        i += 8;
        continue;
      }
      const unsigned char c = data[i++];
      if (c < 0x80) {
        *to++ = static_cast<char>(c);
      } else {
        *to++ = static_cast<char>(0xC0 | (c >> 6));
        *to++ = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  }
};

}  // namespace pybind11::detail
