#pragma once
// The interpreter's C API (stable ABI) and the few helpers every entry point
// of the module uses. Only the module's own files include this.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cxxabi.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::binding::py {

// Raises `type` with `message`; returns nullptr for the caller to pass on.
PyObject* raise(PyObject* type, std::string_view message);
// TypeError "{function}() argument '{argument}' must be {expected}, not {type}".
PyObject* argument_type_error(const char* function, const char* argument, const char* expected,
                              PyObject* given);
// Text from UTF-8 bytes; invalid sequences become U+FFFD.
PyObject* text(std::string_view utf8);
// The UTF-8 form of a str (borrowed from it); nothing with the error set.
std::optional<std::string_view> utf8_of(PyObject* str);

// Runs an entry point's body; a C++ exception that escapes it becomes a
// RuntimeError instead of crossing into the interpreter. The forced unwind
// with which the interpreter ends a thread that wants the lock back after
// finalization began passes on: swallowing it aborts the process.
template <class Body>
PyObject* guarded(Body&& body) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    return raise(PyExc_RuntimeError, std::string("internal error: ") + e.what());
  } catch (...) {
    return raise(PyExc_RuntimeError, "internal error");
  }
}

// Frees an instance of a heap type and drops its reference to the type.
void free_instance(PyObject* self);
// A new instance of a heap type, zero-filled; nullptr with the error set.
PyObject* alloc_instance(PyTypeObject* type);

}  // namespace corvane::binding::py
