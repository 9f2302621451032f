// DocumentText: reads a document's bytes from str, bytes, bytearray or a binary file.
#include "python/document_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "page_mapping.hpp"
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

// Sixteen code units at a time: whether all are ASCII, and their bytes.
// With SSE2 the block is loaded once for both questions; elsewhere plain
// loops, which compilers turn into their own vector code.
template <typename Unit>
struct Block {
  static constexpr std::size_t size = 16;
#if defined(__SSE2__)
  static constexpr std::size_t registers = size * sizeof(Unit) / sizeof(__m128i);
  __m128i parts[registers];

  explicit Block(const Unit* data) {
    for (std::size_t k = 0; k < registers; ++k)
      parts[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data) + k);
  }

  bool ascii() const {
    __m128i any = parts[0];
    for (std::size_t k = 1; k < registers; ++k) any = _mm_or_si128(any, parts[k]);
    if constexpr (sizeof(Unit) == 1) {
      return _mm_movemask_epi8(any) == 0;
    } else {
      // Every bit above the low seven, in units of two or four bytes.
      const __m128i high = sizeof(Unit) == 2 ? _mm_set1_epi16(static_cast<short>(0xFF80))
                                             : _mm_set1_epi32(static_cast<int>(0xFFFFFF80u));
      const __m128i bits = _mm_and_si128(any, high);
      return _mm_movemask_epi8(_mm_cmpeq_epi8(bits, _mm_setzero_si128())) == 0xFFFF;
    }
  }

  // The bytes of sixteen ASCII units; values below 0x80 pass the saturating packs unchanged.
  void store_ascii(char* to) const {
    __m128i bytes;
    if constexpr (sizeof(Unit) == 1) {
      bytes = parts[0];
    } else if constexpr (sizeof(Unit) == 2) {
      bytes = _mm_packus_epi16(parts[0], parts[1]);
    } else {
      bytes = _mm_packus_epi16(_mm_packs_epi32(parts[0], parts[1]),
                               _mm_packs_epi32(parts[2], parts[3]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
  }
#else
  const Unit* units;

  explicit Block(const Unit* data) : units(data) {}

  bool ascii() const {
    Unit any = 0;
    for (std::size_t k = 0; k < size; ++k) any |= units[k];
    return any < 0x80;
  }

  void store_ascii(char* to) const {
    for (std::size_t k = 0; k < size; ++k) to[k] = static_cast<char>(units[k]);
  }
#endif
};

// The UTF-8 length of one code point; zero for a surrogate, which has none.
inline std::size_t utf8_length(std::uint32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return c >= 0xD800 && c <= 0xDFFF ? 0 : 3;
  return 4;
}

inline char* put_utf8(std::uint32_t c, char* to) {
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
  return to;
}

// Code units of one width, one code point each, into `to`, which has room
// for the longest encoding: one pass, and no byte of the buffer written
// twice. Blocks of ASCII, the bulk of a document, are tested and copied
// whole. Returns the end of the bytes, or null at a surrogate code point,
// which has no UTF-8 form: the caller raises the error encoding gives.
template <typename Unit>
char* encode(const Unit* data, std::size_t length, char* to) {
  constexpr std::size_t block = Block<Unit>::size;
  const auto put = [&to](std::uint32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    to = put_utf8(c, to);
    return true;
  };
  std::size_t i = 0;
  for (; i + block <= length; i += block) {
    const Block<Unit> units(data + i);
    if (units.ascii()) {
      units.store_ascii(to);
      to += block;
      continue;
    }
    for (std::size_t k = i; k < i + block; ++k)
      if (!put(data[k])) return nullptr;
  }
  for (; i < length; ++i)
    if (!put(data[i])) return nullptr;
  return to;
}

// The most UTF-8 bytes one code unit of this width can take.
template <typename Unit>
constexpr std::size_t most_bytes_per_unit = sizeof(Unit) == 1   ? 2
                                            : sizeof(Unit) == 2 ? 3
                                                                : 4;

template <typename Unit>
std::string_view encode_units(const void* data, std::size_t length, Utf8Buffer& buffer) {
  // Left uninitialised: the pages past the bytes written are never touched,
  // so the room kept for the worst case costs address space, not memory.
  char* const room = buffer.reserve(length * most_bytes_per_unit<Unit>);
  const char* end = encode(static_cast<const Unit*>(data), length, room);
  if (end == nullptr) return {};
  return {room, static_cast<std::size_t>(end - room)};
}

// A str as UTF-8, written straight into `buffer`. PyUnicode_AsUTF8AndSize
// would leave a UTF-8 copy inside any str that is not ASCII for as long as
// the str lives, as large as the text.
std::string_view encode_str(PyObject* source, Utf8Buffer& buffer) {
  const void* data = PyUnicode_DATA(source);
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(source));
  std::string_view encoded;
  switch (PyUnicode_KIND(source)) {
    case PyUnicode_1BYTE_KIND:
      return encode_units<Py_UCS1>(data, length, buffer);  // below U+0100: no surrogates
    case PyUnicode_2BYTE_KIND:
      encoded = encode_units<Py_UCS2>(data, length, buffer);
      break;
    default:
      encoded = encode_units<Py_UCS4>(data, length, buffer);
      break;
  }
  // A non-ASCII str is never empty, so an empty view means a lone surrogate:
  // Python's own encoder raises the UnicodeEncodeError that str.encode("utf-8") gives.
  if (!encoded.empty()) return encoded;
  Py_XDECREF(PyUnicode_AsUTF8String(source));
  throw py::error_already_set();
}

}  // namespace

char* Utf8Buffer::reserve(std::size_t bytes) {
  release();
  if (bytes >= quorvin::huge_page) {
    if (void* block = quorvin::map_pages(bytes)) {
      data_ = static_cast<char*>(block);
      bytes_ = bytes;
      mapped_ = true;
      return data_;
    }
  }
  data_ = new char[bytes];
  bytes_ = bytes;
  return data_;
}

void Utf8Buffer::release() noexcept {
  if (mapped_)
    quorvin::unmap_pages(data_, bytes_);
  else
    delete[] data_;
  data_ = nullptr;
  bytes_ = 0;
  mapped_ = false;
}

std::string_view DocumentText::utf8(Utf8Buffer& buffer) const {
  PyObject* source = source_.ptr();
  if (source == nullptr) return bytes_;
  if (PyBytes_Check(source))
    return {PyBytes_AS_STRING(source), static_cast<std::size_t>(PyBytes_GET_SIZE(source))};
  // An ASCII str stores its characters as one byte each: they are the UTF-8.
  if (PyUnicode_IS_ASCII(source))
    return {static_cast<const char*>(PyUnicode_DATA(source)),
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(source))};
  return encode_str(source, buffer);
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
