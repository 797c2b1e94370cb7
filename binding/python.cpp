#include "binding/python.hpp"

namespace corvane::binding::py {

PyObject* raise(PyObject* type, std::string_view message) {
  if (PyObject* value = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace")) {
    PyErr_SetObject(type, value);
    Py_DECREF(value);
  }
  return nullptr;
}

PyObject* argument_type_error(const char* function, const char* argument, const char* expected,
                              PyObject* given) {
  PyObject* name = PyType_GetName(Py_TYPE(given));
  if (!name) return nullptr;
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %U", function, argument, expected, name);
  Py_DECREF(name);
  return nullptr;
}

PyObject* text(std::string_view utf8) {
  return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace");
}

std::optional<std::string_view> utf8_of(PyObject* str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (!data) return std::nullopt;
  return std::string_view(data, static_cast<std::size_t>(size));
}

void free_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

PyObject* alloc_instance(PyTypeObject* type) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  return alloc(type, 0);
}

}  // namespace corvane::binding::py
