// DictLayouts: template dicts for the many converted dicts that share their keys.
#include "python/dict_layouts.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace py = pybind11;

namespace Profile {

namespace {

std::size_t hash_pairs(PyObject* const* pairs, std::size_t count) {
  constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t hash = count;
  for (std::size_t i = 0; i < count; ++i)
    hash = (hash ^ reinterpret_cast<std::uintptr_t>(pairs[i])) * multiplier;
  return static_cast<std::size_t>(hash ^ (hash >> 29));
}

}  // namespace

bool DictLayouts::build_template(Layout& layout) const {
  py::object dict = py::reinterpret_steal<py::object>(PyDict_New());
  if (!dict) return false;
  for (std::size_t i = 0; i < layout.pairs.size(); i += 2) {
    PyObject* value = layout.pairs[i + 1] != nullptr ? layout.pairs[i + 1] : Py_None;
    if (PyDict_SetItem(dict.ptr(), layout.pairs[i], value) != 0) return false;
  }
  layout.dict = std::move(dict);
  return true;
}

void DictLayouts::grow() {
  std::vector<Layout> slots(std::max<std::size_t>(64, 2 * layouts_.size()));
  const std::size_t mask = slots.size() - 1;
  for (auto& layout : layouts_) {
    if (layout.pairs.empty()) continue;
    std::size_t i = layout.hash & mask;
    while (!slots[i].pairs.empty()) i = (i + 1) & mask;
    slots[i] = std::move(layout);
  }
  layouts_.swap(slots);
}

PyObject* DictLayouts::instance(std::size_t mark) {
  PyObject* const* pairs = pairs_.data() + mark;
  const std::size_t count = pairs_.size() - mark;
  const std::size_t hash = hash_pairs(pairs, count);
  if (layouts_.empty()) grow();
  const std::size_t mask = layouts_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Layout& layout = layouts_[i];
    if (layout.pairs.empty()) break;
    if (layout.hash != hash || layout.pairs.size() != count ||
        !std::equal(pairs, pairs + count, layout.pairs.begin()))
      continue;
    if (!layout.dict && !build_template(layout)) return nullptr;
    return PyDict_Copy(layout.dict.ptr());
  }
  // First meeting: remembered, while there is room.
  if (used_ >= max_layouts) return nullptr;
  if (2 * (used_ + 1) > layouts_.size()) grow();
  const std::size_t new_mask = layouts_.size() - 1;
  std::size_t i = hash & new_mask;
  while (!layouts_[i].pairs.empty()) i = (i + 1) & new_mask;
  layouts_[i].pairs.assign(pairs, pairs + count);
  layouts_[i].hash = hash;
  ++used_;
  return nullptr;
}

}  // namespace Profile
