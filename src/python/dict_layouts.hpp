// DictLayouts: template dicts for the many converted objects that share their keys.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <deque>
#include <string_view>
#include <vector>

#include "model/object.hpp"

namespace Profile {

// The keys of an object's dict, in insertion order: "_type_", "_class_",
// "_id_" when it has an id, "_children_" when it has children, then its
// attribute names. A document repeats a few layouts many times (objects of
// one class with the same attributes), and copying a finished template and
// setting its values costs CPython far less than inserting every key into a
// growing new dict: the copy clones the key table in one block, and each
// store then finds its key at the first probe.
//
// A layout is recognised by the texts of the class and attribute names, as
// the tree holds them: an object met again costs one hash and one compare
// per name, and only a layout's first meeting looks up the strs of its names.
struct DictLayout {
  // What the layout is recognised by; views into the tree being converted.
  std::string_view class_name;
  std::vector<std::string_view> names;
  bool has_id = false;
  bool has_children = false;
  std::size_t hash = 0;

  // The dict's keys in order, and the values of "_type_" and "_class_";
  // borrowed from the strs the conversion call owns.
  std::vector<PyObject*> keys;
  PyObject* type_str = nullptr;
  PyObject* class_str = nullptr;
  // Made at the layout's second meeting, so that one met once costs no
  // more than its lookup; None where a value is set per dict.
  pybind11::object dict;

  // The key of attribute `index`.
  PyObject* attribute_key(std::size_t index) const {
    return keys[2 + has_id + has_children + index];
  }
};

class DictLayouts {
 public:
  // The layout of `object`, when it has been met before in this call; else
  // null, and `remember` may then store the layout the caller completes.
  DictLayout* find(const Object& object, std::size_t hash);
  // Records a layout first met: its texts are taken from `object`, the
  // caller fills in the strs. Null when the table is full: a document whose
  // objects share no layouts must not make the table as large as the tree.
  DictLayout* remember(const Object& object, std::size_t hash);

  // A new dict holding the layout's keys and fixed values, with None where a
  // value is set per dict, copied from the layout's template, which the
  // first call makes; null with a Python error set when CPython failed.
  static PyObject* instance(DictLayout& layout);

  // The hash find and remember take: of the class and attribute names, and
  // of which of an id and children the object has.
  static std::size_t hash_of(const Object& object);

 private:
  static bool same_layout(const DictLayout& layout, const Object& object, std::size_t hash);
  void grow();

  static constexpr std::size_t max_layouts = 4096;

  // Layouts stay where they are made: a converted object keeps using its
  // own while the objects inside it add theirs.
  std::deque<DictLayout> layouts_;
  // Open addressing with linear probing; null marks a free slot.
  std::vector<DictLayout*> slots_;
};

}  // namespace Profile
