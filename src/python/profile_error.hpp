// The Python exception quorvin.ProfileError, which every failure of a document becomes.
#pragma once

#include <pybind11/pybind11.h>

// Creates quorvin.ProfileError, a subclass of RuntimeError and ValueError, as
// the module attribute "ProfileError", and translates every
// Profile::DocumentError that leaves a bound call into it.
void register_profile_error(pybind11::module_& module);
