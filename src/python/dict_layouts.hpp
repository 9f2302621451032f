// DictLayouts: template dicts for the many converted dicts that share their keys.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace Profile {

// A layout is a dict's keys in insertion order, each with a value that is
// the same in every dict of the layout, or null for one set per dict. A
// document repeats a few layouts many times (objects of one class with the
// same attributes), and copying a finished template and setting its values
// costs CPython far less than inserting every key into a growing new dict:
// the copy clones the key table in one block, and each store then finds its
// key at the first probe.
//
// Layouts are described on a stack, since a dict's values are converted
// while its layout is still needed, and they may be dicts themselves.
// Every pointer given is borrowed and must outlive this object.
class DictLayouts {
 public:
  // Starts a layout above those still open; its mark names it below.
  std::size_t open() const { return pairs_.size(); }
  void add(PyObject* key, PyObject* value = nullptr) {
    pairs_.push_back(key);
    pairs_.push_back(value);
  }
  // The key added index-th to the layout at `mark`.
  PyObject* key(std::size_t mark, std::size_t index) const { return pairs_[mark + 2 * index]; }
  // Ends the layout at `mark` and every layout above it.
  void close(std::size_t mark) { pairs_.resize(mark); }

  // A new dict holding the layout at `mark` (which must be the top one),
  // with None where a value is not fixed, when the layout has been met
  // before. Else null, and the caller builds the dict key by key; null with
  // a Python error set when CPython failed. Only the second meeting builds
  // a template, so a layout met once costs no more than a lookup.
  PyObject* instance(std::size_t mark);

 private:
  struct Layout {
    std::vector<PyObject*> pairs;  // empty in a free slot
    std::size_t hash = 0;
    pybind11::object dict;  // null until the layout's second meeting
  };

  bool build_template(Layout& layout) const;
  void grow();

  // A bound on the layouts kept: a document whose objects share no layouts
  // must not make the table as large as the tree.
  static constexpr std::size_t max_layouts = 4096;

  std::vector<PyObject*> pairs_;
  // Open addressing with linear probing.
  std::vector<Layout> layouts_;
  std::size_t used_ = 0;
};

}  // namespace Profile
