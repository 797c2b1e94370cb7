#include "binding/cancellation.hpp"

#include "binding/python.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace corvane::binding {

namespace asio = boost::asio;

void CancellationState::cancel() {
  std::list<Waker> wakers;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    wakers.swap(wakers_);
  }
  for (auto& wake : wakers) wake();
}

bool CancellationState::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

asio::awaitable<void> CancellationState::wait() {
  auto executor = co_await asio::this_coro::executor;
  // A timer that never expires, cancelled on the waiter's own executor when
  // the token is: the timer is only ever touched there.
  auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  std::list<Waker>::iterator registered;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) co_return;
    registered = wakers_.insert(wakers_.end(), [executor, timer] {
      asio::post(executor, [timer] { timer->cancel(); });
    });
  }
  struct Unregister {
    CancellationState* self;
    std::list<Waker>::iterator it;
    ~Unregister() {
      std::lock_guard lock(self->mutex_);
      // cancel() empties the list when it takes the wakers.
      if (!self->cancelled_) self->wakers_.erase(it);
    }
  } unregister{this, registered};

  boost::system::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!cancelled()) throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace corvane::binding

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
    {"cancel", cancellation_cancel, METH_NOARGS, "cancel($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot cancellation_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(cancellation_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(cancellation_dealloc)},
    {Py_tp_methods, cancellation_methods},
    {Py_tp_doc, const_cast<char*>("NativeCancellation()\n--\n\n")},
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
  cancellation_type = reinterpret_cast<PyTypeObject*>(type);
  return type;
}

std::shared_ptr<CancellationState> cancellation_state_of(PyObject* object) {
  if (!cancellation_type || !PyObject_TypeCheck(object, cancellation_type)) return nullptr;
  return reinterpret_cast<CancellationObject*>(object)->state;
}

}  // namespace corvane::binding
