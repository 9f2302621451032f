// Turns the document model into new Python objects through the CPython C API.
#include "python/to_python.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/expression.hpp"
#include "model/short_text.hpp"
#include "model/value.hpp"
#include "python/dict_layouts.hpp"

namespace py = pybind11;

namespace Profile {
namespace {

// Called right after a CPython call returned NULL: the interpreter's error
// (MemoryError, UnicodeDecodeError, ...) travels to Python unchanged.
[[noreturn]] void raise_pending(const char* what) {
  if (PyErr_Occurred()) throw py::error_already_set();
  py::pybind11_fail(std::string("Could not allocate ") + what + " object!");
}

py::object steal(PyObject* object, const char* what) {
  if (object == nullptr) raise_pending(what);
  return py::reinterpret_steal<py::object>(object);
}

py::object interned(const char* text) { return steal(PyUnicode_InternFromString(text), "str"); }

// Eight bytes a step, the last step overlapping the one before it: a string
// is mostly short, and mostly ASCII.
bool is_ascii(std::string_view text) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  const auto word = [bytes](std::size_t at) {
    std::uint64_t value;
    std::memcpy(&value, bytes + at, 8);
    return value;
  };
  std::uint64_t bits = 0;
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 < size; at += 8) bits |= word(at);
    bits |= word(size - 8);
  } else if (size >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, bytes, 4);
    std::memcpy(&tail, bytes + size - 4, 4);
    bits = head | tail;
  } else {
    for (std::size_t at = 0; at < size; ++at) bits |= static_cast<unsigned char>(bytes[at]);
  }
  return (bits & 0x8080808080808080ull) == 0;
}

// Strict UTF-8: a bytes document may hold strings that are not valid UTF-8.
// Most texts are ASCII, which needs no decoding: the bytes are copied into a
// new compact str, the same str the decoder would make.
py::object to_str(std::string_view text) {
  const auto size = static_cast<Py_ssize_t>(text.size());
  if (size < 2 || !is_ascii(text))
    return steal(PyUnicode_DecodeUTF8(text.data(), size, nullptr), "str");
  py::object result = steal(PyUnicode_New(size, 127), "str");
  std::memcpy(PyUnicode_1BYTE_DATA(result.ptr()), text.data(), text.size());
  return result;
}

// Equal numbers repeat across a document (0.5, 1000, a limit in every
// record): an int or float object made for one serves those after it, as
// long as it stays in a small direct-mapped table, each slot keeping the
// number met there last. The objects are immutable, so sharing them is
// safe, and a repeat then costs a lookup instead of an allocation; a number
// met once costs the lookup more. The tables are made on first use.
class NumberCache {
 public:
  py::object integer(std::int32_t value) {
    // CPython keeps its own single objects of these.
    if (value >= -5 && value <= 256) return steal(PyLong_FromLong(value), "int");
    return lookup(
        integers_, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)),
        [value] { return PyLong_FromLong(value); }, "int");
  }
  py::object floating(double value) {
    std::uint64_t bits;  // -0.0 and 0.0 differ here, as they must
    std::memcpy(&bits, &value, sizeof bits);
    return lookup(
        floats_, bits, [value] { return PyFloat_FromDouble(value); }, "float");
  }

 private:
  struct Slot {
    std::uint64_t bits = 0;
    py::object object;  // null in a free slot
  };
  using Table = std::unique_ptr<Slot[]>;
  static constexpr unsigned slot_bits = 9;

  template <typename Make>
  static py::object lookup(Table& table, std::uint64_t bits, Make make, const char* what) {
    if (!table) table.reset(new Slot[std::size_t{1} << slot_bits]());
    Slot& slot = table[(bits * 0x9E3779B97F4A7C15ull) >> (64 - slot_bits)];
    if (!slot.object || slot.bits != bits) {
      slot.object = steal(make(), what);
      slot.bits = bits;
    }
    return slot.object;
  }

  Table integers_;
  Table floats_;
};

// The strs one conversion call shares between the objects it builds: the
// constant ones of the dict form ("_type_", "object", ...), and the names
// met so far in the call. Nothing is kept from one call to the next.
struct PythonKeys {
  py::object type_key;         // "_type_"
  py::object class_key;        // "_class_"
  py::object id_key;           // "_id_"
  py::object children_key;     // "_children_"
  py::object reference_key;    // "reference"
  py::object value_key;        // "value"
  py::object object_type;      // "object"
  py::object reference_type;   // "reference"
  py::object expression_type;  // "expression"

  // With an evaluation, which must have walked the converted tree (see
  // check_evaluated_text), stored expressions become numbers and references
  // to Value objects the converted values they stand for.
  Evaluation* evaluation = nullptr;

  // Templates of the dicts of references and expressions.
  py::object reference_pair;
  py::object expression_pair;

  // Objects of one class with the same attributes share a template dict.
  DictLayouts object_layouts;

  NumberCache numbers;

  PythonKeys();

  // The str of an attribute name, dict key or class name, made once per call
  // and owned by this object. `text` must outlive it: it points into the tree.
  py::handle name(std::string_view text);

  // The strs of a layout first met, as `object` names them. Attribute names
  // are identifiers: ASCII, so making their strs cannot fail the way a
  // value's string can, and they may come before the values.
  void fill_layout(DictLayout& layout, const Object& object);

 private:
  void grow();

  // Open addressing with linear probing; an empty str marks a free slot.
  std::vector<std::pair<std::string_view, py::object>> names_;
  std::size_t used_ = 0;
};

py::object value_to_python(const Value& value, PythonKeys& keys);
py::object object_to_python(const Object& object, PythonKeys& keys);
py::object dict_to_python(const Dict& dict, PythonKeys& keys);
py::object list_to_python(const List& list, PythonKeys& keys);
py::object reference_to_python(const Reference& reference, PythonKeys& keys);
py::object expression_to_python(const RawExpression& expression, PythonKeys& keys);
// A computed expression: an int, or a float of the very same double.
py::object number_to_python(const Number& number, PythonKeys& keys);

py::object new_dict() { return steal(PyDict_New(), "dict"); }

// The later store wins for a key already present; the key keeps its first position.
void store(const py::object& dict, py::handle key, py::handle value) {
  if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) != 0) raise_pending("dict item");
}

// The two-entry dict of a reference or an expression: a copy of `pair`,
// made on first use, with None as the value.
py::object tagged_pair(py::object& pair, const py::object& type, const py::object& key,
                       const std::string& text, const PythonKeys& keys) {
  py::object value = to_str(text);
  if (!pair) {
    py::object made = new_dict();
    store(made, keys.type_key, type);
    store(made, key, Py_None);
    pair = std::move(made);
  }
  py::object result = steal(PyDict_Copy(pair.ptr()), "dict");
  store(result, key, value);
  return result;
}

PythonKeys::PythonKeys()
    : type_key(interned("_type_")),
      class_key(interned("_class_")),
      id_key(interned("_id_")),
      children_key(interned("_children_")),
      reference_key(interned("reference")),
      value_key(interned("value")),
      object_type(interned("object")),
      reference_type(interned("reference")),
      expression_type(interned("expression")) {}

// Names repeat from object to object, so each gets one str, whose hash
// Python computes once, instead of a decode and a hash per dict entry (as
// json.loads does for its keys).
py::handle PythonKeys::name(std::string_view text) {
  if (2 * (used_ + 1) > names_.size()) grow();
  const std::size_t mask = names_.size() - 1;
  for (std::size_t i = text_hash(text) & mask;; i = (i + 1) & mask) {
    auto& slot = names_[i];
    if (!slot.second) {
      slot = {text, to_str(text)};
      ++used_;
      return slot.second;
    }
    if (same_text(slot.first, text)) return slot.second;
  }
}

void PythonKeys::grow() {
  std::vector<std::pair<std::string_view, py::object>> slots(
      std::max<std::size_t>(64, 2 * names_.size()));
  const std::size_t mask = slots.size() - 1;
  for (auto& [text, str] : names_) {
    if (!str) continue;
    std::size_t i = text_hash(text) & mask;
    while (slots[i].second) i = (i + 1) & mask;
    slots[i] = {text, std::move(str)};
  }
  names_.swap(slots);
}

void PythonKeys::fill_layout(DictLayout& layout, const Object& object) {
  layout.type_str = object_type.ptr();
  layout.class_str = name(object.class_name).ptr();
  layout.keys.reserve(2 + !object.id.empty() + !object.children.empty() + object.attributes.size());
  layout.keys.push_back(type_key.ptr());
  layout.keys.push_back(class_key.ptr());
  if (!object.id.empty()) layout.keys.push_back(id_key.ptr());
  if (!object.children.empty()) layout.keys.push_back(children_key.ptr());
  for (const auto& attribute : object.attributes) layout.keys.push_back(name(attribute.name).ptr());
}

py::object number_to_python(const Number& number, PythonKeys& keys) {
  if (number.index() == number_kind::integer)
    return keys.numbers.integer(std::get<number_kind::integer>(number));
  return keys.numbers.floating(std::get<number_kind::floating>(number));
}

py::object value_to_python(const Value& value, PythonKeys& keys) {
  switch (kind_of(value)) {
    case Kind::object:
      return object_to_python(**std::get_if<kind::object>(&value), keys);
    case Kind::dict:
      return dict_to_python(**std::get_if<kind::dict>(&value), keys);
    case Kind::list:
      return list_to_python(**std::get_if<kind::list>(&value), keys);
    case Kind::string:
      return to_str(*std::get_if<kind::string>(&value));
    case Kind::boolean: {
      PyObject* singleton = *std::get_if<kind::boolean>(&value) ? Py_True : Py_False;
      Py_INCREF(singleton);
      return py::reinterpret_steal<py::object>(singleton);
    }
    case Kind::integer:
      return keys.numbers.integer(*std::get_if<kind::integer>(&value));
    case Kind::floating:
      return keys.numbers.floating(*std::get_if<kind::floating>(&value));
    case Kind::reference:
      if (keys.evaluation != nullptr)
        if (const auto* object = keys.evaluation->find(*std::get_if<kind::reference>(&value)))
          return value_to_python(keys.evaluation->substitute(*object), keys);
      return reference_to_python(*std::get_if<kind::reference>(&value), keys);
    case Kind::raw_expression:
      if (keys.evaluation != nullptr)
        return number_to_python(keys.evaluation->number(*std::get_if<kind::raw_expression>(&value)),
                                keys);
      return expression_to_python(*std::get_if<kind::raw_expression>(&value), keys);
  }
  // Only a valueless variant gets here; the parser never leaves one behind.
  throw std::bad_variant_access();
}

// An object's dict: a copy of its layout's template when the layout has been
// met before, the stores below then only replacing values.
py::object object_to_python(const Object& object, PythonKeys& keys) {
  DictLayouts& layouts = keys.object_layouts;
  const std::size_t hash = DictLayouts::hash_of(object);
  DictLayout* layout = layouts.find(object, hash);
  std::optional<DictLayout> unrecorded;  // the layout of an object the full table cannot keep
  py::object result;
  if (layout != nullptr) {
    result = steal(DictLayouts::instance(*layout), "dict");
  } else {
    layout = layouts.remember(object, hash);
    if (layout == nullptr) layout = &unrecorded.emplace();
    keys.fill_layout(*layout, object);
    result = new_dict();
    store(result, keys.type_key, keys.object_type);
    store(result, keys.class_key, layout->class_str);
  }
  if (!object.id.empty()) store(result, keys.id_key, to_str(object.id));
  if (!object.children.empty()) {
    const auto count = static_cast<Py_ssize_t>(object.children.size());
    py::object children = steal(PyList_New(count), "list");
    for (Py_ssize_t i = 0; i < count; ++i)
      PyList_SET_ITEM(
          children.ptr(), i,
          object_to_python(*object.children[static_cast<size_t>(i)], keys).release().ptr());
    store(result, keys.children_key, children);
  }
  for (std::size_t i = 0; i < object.attributes.size(); ++i) {
    py::object converted = value_to_python(*object.attributes[i].value, keys);
    store(result, layout->attribute_key(i), converted);
  }
  return result;
}

py::object dict_to_python(const Dict& dict, PythonKeys& keys) {
  py::object result = new_dict();
  for (const auto& [key, value] : dict.items) {
    py::object converted = value_to_python(value, keys);
    store(result, keys.name(key), converted);
  }
  return result;
}

py::object list_to_python(const List& list, PythonKeys& keys) {
  const auto count = static_cast<Py_ssize_t>(list.items.size());
  // A list dealloc skips the NULL slots left by a conversion that failed half way.
  py::object result = steal(PyList_New(count), "list");
  for (Py_ssize_t i = 0; i < count; ++i)
    PyList_SET_ITEM(result.ptr(), i,
                    value_to_python(list.items[static_cast<size_t>(i)], keys).release().ptr());
  return result;
}

py::object reference_to_python(const Reference& reference, PythonKeys& keys) {
  return tagged_pair(keys.reference_pair, keys.reference_type, keys.reference_key, reference.name,
                     keys);
}

py::object expression_to_python(const RawExpression& expression, PythonKeys& keys) {
  return tagged_pair(keys.expression_pair, keys.expression_type, keys.value_key, expression.text,
                     keys);
}

// Keeps the cyclic collector from running while a tree is built, and
// restores the caller's setting however the build ends. Every container
// made here stays reachable from the tree until the tree is handed over, so
// a collection in between finds nothing to free: it would only walk the
// young containers again (at 10 MB, about as long as the build itself).
// After the call, the collector treats the whole tree as one batch of young
// objects, and a tree dropped before then is never walked at all. No
// Python code runs during the build, so nothing else sees the pause.
class CollectorPause {
 public:
#if PY_VERSION_HEX >= 0x030A0000
  CollectorPause() noexcept : was_enabled_(PyGC_Disable() != 0) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
#else
  CollectorPause() noexcept = default;
#endif
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
#if PY_VERSION_HEX >= 0x030A0000
  bool was_enabled_;
#endif
};

}  // namespace

py::object document_to_python(const Object& root, Evaluation* evaluation) {
  const CollectorPause pause;
  PythonKeys keys;
  keys.evaluation = evaluation;
  return object_to_python(root, keys);
}

py::dict values_to_python(const IdCollection& ids, Evaluation* evaluation) {
  const CollectorPause pause;
  PythonKeys keys;
  keys.evaluation = evaluation;
  py::object result = new_dict();
  for (const auto& [id, attribute] : ids.values) {
    py::object converted = value_to_python(*attribute->value, keys);
    py::object key =
        steal(PyUnicode_DecodeUTF8(id.data(), static_cast<Py_ssize_t>(id.size()), nullptr), "str");
    store(result, key, converted);
  }
  return py::reinterpret_steal<py::dict>(result.release());
}

}  // namespace Profile
