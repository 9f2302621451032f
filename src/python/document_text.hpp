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
// is encoded straight into the owned bytes, and so are wider ones.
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
    const void* data = PyUnicode_DATA(text);
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    switch (PyUnicode_KIND(text)) {
      case PyUnicode_1BYTE_KIND:
        encode_latin1(static_cast<const unsigned char*>(data), length);
        return true;
      case PyUnicode_2BYTE_KIND:
        return encode(static_cast<const Py_UCS2*>(data), length);
      default:
        return encode(static_cast<const Py_UCS4*>(data), length);
    }
  }

  static handle cast(const DocumentText& text, return_value_policy policy, handle parent) {
    return make_caster<std::string>::cast(text.bytes, policy, parent);
  }

 private:
  // Wider code units, one code point each. A surrogate code point has no
  // UTF-8 form: the text is refused, as PyUnicode_AsUTF8AndSize refuses it.
  template <typename Unit>
  bool encode(const Unit* data, std::size_t length) {
    // Measured first, so that the bytes take exactly their size.
    const auto ascii_run = [data, length](std::size_t i) {  // four ASCII units from i
      return i + 4 <= length && (data[i] | data[i + 1] | data[i + 2] | data[i + 3]) < 0x80;
    };
    std::size_t size = 0;
    for (std::size_t i = 0; i < length; ++i) {
      while (ascii_run(i)) {
        size += 4;
        i += 4;
      }
      if (i == length) break;
      const std::uint32_t c = data[i];
      if (c >= 0xD800 && c <= 0xDFFF) return false;
      size += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    std::string& out = value.bytes;
    out.resize(size);
    char* to = out.data();
    for (std::size_t i = 0; i < length; ++i) {
      for (; ascii_run(i); i += 4, to += 4)
        for (std::size_t k = 0; k < 4; ++k) to[k] = static_cast<char>(data[i + k]);
      if (i == length) break;
      const std::uint32_t c = data[i];
      if (c < 0x80) {
        *to++ = static_cast<char>(c);
      } else if (c < 0x800) {
        *to++ = static_cast<char>(0xC0 | (c >> 6));
        *to++ = static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        *to++ = static_cast<char>(0xE0 | (c >> 12));
        *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (c & 0x3F));
      } else {
        *to++ = static_cast<char>(0xF0 | (c >> 18));
        *to++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return true;
  }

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
