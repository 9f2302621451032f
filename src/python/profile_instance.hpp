// The life of a Python Profile's native object: built once by __init__, never used before, never
// rebuilt.
#pragma once

#include <pybind11/pybind11.h>

#include "python/py_profile.hpp"

// The self of a Profile method: the PyProfile of an instance that holds a document.
struct BuiltProfile {
  const PyProfile* profile = nullptr;
  const PyProfile* operator->() const { return profile; }
};

// The PyProfile of `self` when it is a Profile that holds a document; null when
// it is no Profile at all. TypeError for an instance made with Profile.__new__
// and never initialised, whose native object pybind11 would hand over unbuilt.
const PyProfile* built_profile(pybind11::handle self);

// Replaces the class's __init__ (already bound by pybind11) by one that refuses
// an instance that already holds a document with TypeError; pybind11's own
// would return quietly and keep the old document. Everything else, the
// argument conversion included, stays pybind11's.
void refuse_second_init(pybind11::class_<PyProfile>& profile_class);

namespace pybind11::detail {

// Shown as the class, "quorvin.Profile", in the generated signatures.
template <>
struct type_caster<BuiltProfile> {
  PYBIND11_TYPE_CASTER(BuiltProfile, const_name<PyProfile>());

  bool load(handle source, bool /*convert*/) {
    value.profile = built_profile(source);
    return value.profile != nullptr;
  }
};

}  // namespace pybind11::detail
