// DictLayouts: template dicts for the many converted objects that share their keys.
#include "python/dict_layouts.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "model/short_text.hpp"

namespace py = pybind11;

namespace Profile {

namespace {

// Keeps a hash table of the dict shapes met so far, so that a repeated shape is made by copying a
// template. One hash from hash_of serves both find and, after a miss, remember, which does not
// check for duplicates itself. The caller must fill in a new layout's keys and strs before
// instance builds the template from them. The slots only point at layouts owned by the deque, so
// growing the table moves none of them.
constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;

}  // namespace

std::size_t DictLayouts::hash_of(const Object& object) {
  // The low two bits hold the id and children flags, the attribute count sits above them: three
  // attributes with an id and no children give 12 | 2 = 14.
  std::uint64_t hash = (object.attributes.size() << 2) |
                       static_cast<std::uint64_t>(!object.id.empty()) << 1 |
                       static_cast<std::uint64_t>(!object.children.empty());
  hash = mix_text(hash, object.class_name);
  for (const auto& attribute : object.attributes) hash = mix_text(hash, attribute.name);
  // A product carries a byte's change only upwards: the high half is folded
  // down, where the table's slot is picked.
  hash = (hash ^ (hash >> 32)) * multiplier;
  return static_cast<std::size_t>(hash ^ (hash >> 29));
}

bool DictLayouts::same_layout(const DictLayout& layout, const Object& object, std::size_t hash) {
  // The cheap tests come first. `has_id == id.empty()` is true exactly when the two disagree, and
  // likewise for the children.
  if (layout.hash != hash || layout.names.size() != object.attributes.size() ||
      layout.has_id == object.id.empty() || layout.has_children == object.children.empty() ||
      !same_text(layout.class_name, object.class_name))
    return false;
  for (std::size_t i = 0; i < layout.names.size(); ++i)
    if (!same_text(layout.names[i], object.attributes[i].name)) return false;
  return true;
}

DictLayout* DictLayouts::find(const Object& object, std::size_t hash) {
  if (slots_.empty()) return nullptr;
  // The slot count is a power of two, 64 doubled as needed, so the mask replaces a modulo.
  const std::size_t mask = slots_.size() - 1;
  // Ends at a free slot, which always exists because remember keeps at least half of them free.
  for (std::size_t i = hash & mask; slots_[i] != nullptr; i = (i + 1) & mask)
    if (same_layout(*slots_[i], object, hash)) return slots_[i];
  return nullptr;
}

DictLayout* DictLayouts::remember(const Object& object, std::size_t hash) {
  if (layouts_.size() >= max_layouts) return nullptr;
  // Grows before the table would be more than half full: with 64 slots the 32nd layout still fits,
  // the 33rd makes it 128. The first call grows from zero.
  if (2 * (layouts_.size() + 1) > slots_.size()) grow();
  DictLayout& layout = layouts_.emplace_back();
  layout.class_name = object.class_name;
  layout.names.reserve(object.attributes.size());
  for (const auto& attribute : object.attributes) layout.names.emplace_back(attribute.name);
  layout.has_id = !object.id.empty();
  layout.has_children = !object.children.empty();
  layout.hash = hash;
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i] != nullptr) i = (i + 1) & mask;
  slots_[i] = &layout;
  return &layout;
}

void DictLayouts::grow() {
  std::vector<DictLayout*> slots(std::max<std::size_t>(64, 2 * slots_.size()));
  const std::size_t mask = slots.size() - 1;
  // The stored hashes are enough to place the layouts again; no names are compared, since every
  // free slot will do.
  for (DictLayout& layout : layouts_) {
    std::size_t i = layout.hash & mask;
    while (slots[i] != nullptr) i = (i + 1) & mask;
    slots[i] = &layout;
  }
  slots_.swap(slots);
}

PyObject* DictLayouts::instance(DictLayout& layout) {
  if (!layout.dict) {
    py::object dict = py::reinterpret_steal<py::object>(PyDict_New());
    if (!dict) return nullptr;
    // "_type_" holds "object" and "_class_" the class name in every dict of the layout.
    for (std::size_t i = 0; i < layout.keys.size(); ++i) {
      // Relies on the key order: "_type_" at index 0, "_class_" at index 1.
      PyObject* value = i == 0 ? layout.type_str : i == 1 ? layout.class_str : Py_None;
      if (PyDict_SetItem(dict.ptr(), layout.keys[i], value) != 0) return nullptr;
    }
    // Stored only once complete, so a failed insertion leaves no half-filled template behind.
    layout.dict = std::move(dict);
  }
  // A shallow copy returned as a new reference, which the caller owns.
  return PyDict_Copy(layout.dict.ptr());
}

}  // namespace Profile
