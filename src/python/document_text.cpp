// DocumentText: reads a document's bytes from str, bytes, bytearray or a binary file.
#include "python/document_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "python/exception_state.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace py = pybind11;

namespace {

// The message tomllib gives, for the suffix of this language.
constexpr const char* text_mode_file =
    "File must be opened in binary mode, e.g. use `open('doc.profile', 'rb')`";

std::string read_result_is_not_bytes(py::handle data) {
  return "read() must return bytes, not " + std::string(Py_TYPE(data.ptr())->tp_name);
}

// A block of code units at a time: whether all are ASCII, and their bytes.
// Two-byte units (the usual str beyond Latin-1) are tested and narrowed
// sixteen at a time in two SSE2 registers where there are some, else eight
// at a time as two words.
#if defined(__SSE2__)
constexpr std::size_t block = 16;

// Eight two-byte units from `data`.
template <typename Unit>
__m128i load_eight(const Unit* data) {
  static_assert(sizeof(Unit) * 8 == sizeof(__m128i));
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}
#else
constexpr std::size_t block = 8;
#endif

// A block of two-byte units as two words: units 0-3 and 4-7.
struct TwoWords {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

template <typename Unit>
TwoWords load_block(const Unit* data) {
  static_assert(sizeof(Unit) == 2);
  TwoWords words;
  std::memcpy(&words.low, data, 8);
  std::memcpy(&words.high, data + 4, 8);
  return words;
}

template <typename Unit>
bool ascii_block(const Unit* data) {
#if defined(__SSE2__)
  if constexpr (sizeof(Unit) == 2) {
    const __m128i high = _mm_and_si128(_mm_or_si128(load_eight(data), load_eight(data + 8)),
                                       _mm_set1_epi16(static_cast<short>(0xFF80)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
  }
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (sizeof(Unit) == 2) {
    const TwoWords words = load_block(data);
    return ((words.low | words.high) & 0xFF80FF80FF80FF80ull) == 0;
  }
#endif
  Unit any = 0;
  for (std::size_t k = 0; k < block; ++k) any |= data[k];
  return any < 0x80;
}

#if !defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The low bytes of four two-byte ASCII units, in order, in the low half.
inline std::uint64_t narrow_four(std::uint64_t units) {
  const std::uint64_t pairs = units | (units >> 8);
  return (pairs & 0xFFFFu) | ((pairs >> 16) & 0xFFFF0000u);
}
#endif

template <typename Unit>
void copy_ascii_block(const Unit* data, char* to) {
#if defined(__SSE2__)
  if constexpr (sizeof(Unit) == 2) {
    // ASCII units fit a byte: saturating them to bytes narrows them.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_packus_epi16(load_eight(data), load_eight(data + 8)));
    return;
  }
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (sizeof(Unit) == 2) {
    const TwoWords words = load_block(data);
    const std::uint64_t bytes = narrow_four(words.low) | (narrow_four(words.high) << 32);
    std::memcpy(to, &bytes, 8);
    return;
  }
#endif
  for (std::size_t k = 0; k < block; ++k) to[k] = static_cast<char>(data[k]);
}

// Wider code units, one code point each. A surrogate code point has no
// UTF-8 form: false, and the caller raises the error encoding gives.
template <typename Unit>
bool encode(const Unit* data, std::size_t length, std::string& out) {
  // Measured first, so that the bytes take exactly their size.
  const auto ascii_run = [data, length](std::size_t i) {
    return i + block <= length && ascii_block(data + i);
  };
  std::size_t size = 0;
  for (std::size_t i = 0; i < length; ++i) {
    while (ascii_run(i)) {
      size += block;
      i += block;
    }
    if (i == length) break;
    const std::uint32_t c = data[i];
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    size += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  out.resize(size);
  char* to = out.data();
  for (std::size_t i = 0; i < length; ++i) {
    for (; ascii_run(i); i += block, to += block) copy_ascii_block(data + i, to);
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
void encode_latin1(const unsigned char* data, std::size_t length, std::string& out) {
  std::size_t high = 0;
  for (std::size_t i = 0; i < length; ++i) high += data[i] >> 7;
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

// A str as UTF-8, written straight into `out`. PyUnicode_AsUTF8AndSize would
// leave a UTF-8 copy inside any str that is not ASCII for as long as the str
// lives, as large as the text.
void encode_str(PyObject* source, std::string& out) {
  const void* data = PyUnicode_DATA(source);
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(source));
  bool encoded = true;
  switch (PyUnicode_KIND(source)) {
    case PyUnicode_1BYTE_KIND:
      encode_latin1(static_cast<const unsigned char*>(data), length, out);
      break;
    case PyUnicode_2BYTE_KIND:
      encoded = encode(static_cast<const Py_UCS2*>(data), length, out);
      break;
    default:
      encoded = encode(static_cast<const Py_UCS4*>(data), length, out);
      break;
  }
  if (encoded) return;
  // A lone surrogate: Python's own encoder raises the UnicodeEncodeError
  // that str.encode("utf-8") gives.
  Py_XDECREF(PyUnicode_AsUTF8String(source));
  throw py::error_already_set();
}

}  // namespace

std::string_view DocumentText::utf8(std::string& buffer) const {
  PyObject* source = source_.ptr();
  if (source == nullptr) return bytes_;
  if (PyBytes_Check(source))
    return {PyBytes_AS_STRING(source), static_cast<std::size_t>(PyBytes_GET_SIZE(source))};
  // An ASCII str stores its characters as one byte each: they are the UTF-8.
  if (PyUnicode_IS_ASCII(source))
    return {static_cast<const char*>(PyUnicode_DATA(source)),
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(source))};
  encode_str(source, buffer);
  return buffer;
}

bool document_text_from(py::handle object, DocumentText& text) {
  // A copy below is the first allocation of a call that may be short of memory.
  prepare_exception_state();
  PyObject* source = object.ptr();
  if (PyUnicode_Check(source) || PyBytes_Check(source)) {
    text = DocumentText(py::reinterpret_borrow<py::object>(object));
    return true;
  }
  if (PyByteArray_Check(source)) {
    text = DocumentText(std::string(PyByteArray_AS_STRING(source),
                                    static_cast<std::size_t>(PyByteArray_GET_SIZE(source))));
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
