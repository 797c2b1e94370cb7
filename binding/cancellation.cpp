/*
 * Wraps a shared cancellation state in a Python object, so that one thread can cancel a command
 * another is waiting on. The state is created with the object, and cancellation_state_of hands out
 * further owners of it, so a running command can keep it after the Python object is gone.
 * make_cancellation_type must run first, because recognising an object depends on the type it
 * stores.
 */
#include "binding/cancellation.hpp"

#include "binding/python.hpp"

// ---- NativeCancellation -----------------------------------------------------

namespace corvane::binding {

namespace {

struct CancellationObject {
  PyObject_HEAD
  std::shared_ptr<CancellationState> state;
};

PyTypeObject* cancellation_type = nullptr;  // referenced for the life of the process

PyObject* cancellation_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    if (PyTuple_Size(args) != 0 || (kwargs && PyDict_Size(kwargs) != 0))
      return py::raise(PyExc_TypeError, "NativeCancellation() takes no arguments");
    PyObject* self = py::alloc_instance(type);
    if (!self) return nullptr;
    auto* object = reinterpret_cast<CancellationObject*>(self);
    // Built in place, as the allocated memory holds no constructed shared_ptr;
    // cancellation_dealloc runs the matching destructor.
    new (&object->state) std::shared_ptr<CancellationState>(std::make_shared<CancellationState>());
    return self;
  });
}

void cancellation_dealloc(PyObject* self) {
  reinterpret_cast<CancellationObject*>(self)->state.~shared_ptr();
  py::free_instance(self);
}

PyObject* cancellation_cancel(PyObject* self, PyObject*) {
  reinterpret_cast<CancellationObject*>(self)->state->cancel();
  Py_RETURN_NONE;
}

PyMethodDef cancellation_methods[] = {
    {"cancel", cancellation_cancel, METH_NOARGS, "cancel($self)\n--\n\nCancels the command waiting on this token."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot cancellation_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(cancellation_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(cancellation_dealloc)},
    {Py_tp_methods, cancellation_methods},
    {Py_tp_doc, const_cast<char*>(
                       "NativeCancellation()\n--\n\nA token that cancels the command it is passed to, from any thread.")},
    {0, nullptr},
};

PyType_Spec cancellation_spec = {
    "corvane._native.NativeCancellation",
    sizeof(CancellationObject),
    0,
    Py_TPFLAGS_DEFAULT,
    cancellation_slots,
};

}  // namespace

PyObject* make_cancellation_type() {
  PyObject* type = PyType_FromSpec(&cancellation_spec);
  // If creation failed this stores null, and cancellation_state_of then recognises nothing.
  cancellation_type = reinterpret_cast<PyTypeObject*>(type);
  return type;
}

std::shared_ptr<CancellationState> cancellation_state_of(PyObject* object) {
  // The type is tested before the cast, which would otherwise read a foreign object's memory as a
  // shared_ptr.
  if (!cancellation_type || !PyObject_TypeCheck(object, cancellation_type)) return nullptr;
  return reinterpret_cast<CancellationObject*>(object)->state;
}

}  // namespace corvane::binding
