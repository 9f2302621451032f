// Makes sure the calling thread's C++ exception state exists before the module starts work.
#pragma once

#include <exception>

// libstdc++ keeps each thread's exception state in thread-local storage that
// the C library allocates on first use, and when that allocation fails the
// C library ends the process ("cannot allocate memory for thread-local data")
// instead of letting std::bad_alloc become MemoryError. First use would be the
// first throw in the thread, often a bad_alloc when memory has just run out;
// touching the state on entry allocates it while memory is still there. After
// the first time in a thread this is a plain read. The result goes to a
// volatile because the function is declared pure: an unused call would be
// dropped by the compiler.
inline void prepare_exception_state() noexcept {
  volatile int uncaught = std::uncaught_exceptions();
  static_cast<void>(uncaught);
}

// The same as a pybind11::call_guard for the bound functions: constructed
// after the arguments are converted and before the call.
struct ExceptionStateReady {
  ExceptionStateReady() noexcept { prepare_exception_state(); }
};
