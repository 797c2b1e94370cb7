#pragma once
// NativeCancellation, the module's handle of a command's cancellation token.

#include <memory>

#include "adapter/cancellation.hpp"

typedef struct _object PyObject;

namespace corvane::binding {

using adapter::CancellationState;

// The class NativeCancellation() of the module; a new reference, or nullptr
// with the error set.
PyObject* make_cancellation_type();
// The token of a NativeCancellation; nothing for any other object.
std::shared_ptr<CancellationState> cancellation_state_of(PyObject* object);

}  // namespace corvane::binding
