/*
 * Defines the Python type that owns an engine session and carries JSON commands to it.
 * Construction parses the options, starts the session and records it weakly in a process-wide
 * list; each execute_json call then borrows the session to run one command. Starting, running and
 * closing happen with the interpreter lock released, so code in those stretches touches no Python
 * object unless it takes the lock back, and C++ exceptions are caught before they can leave them.
 * At interpreter exit the list yields the sessions still alive, and each is shut down.
 */
#include "binding/browser.hpp"

#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "adapter/options.hpp"
#include "binding/cancellation.hpp"
#include "adapter/session.hpp"
#include "binding/dashboard/dashboard_sidecar.hpp"
#include "binding/python.hpp"
#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::binding {

using adapter::Json;
using adapter::Session;
using adapter::StartContext;
using adapter::StartError;

namespace {

// Python allocates the memory, so no C++ constructor or destructor runs by itself: browser_new
// builds `session` in place and browser_dealloc destroys it by hand.
struct BrowserObject {
  PyObject_HEAD
  std::shared_ptr<Session> session;
};

// Every session started, for the shut-down at interpreter exit.
class LiveSessions {
 public:
  // Holds the session weakly, so listing it does not delay its closing. Expired entries are pruned
  // on each call, which keeps the list from growing with every browser ever made.
  void add(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
    sessions_.push_back(session);
  }
  // Returns strong references, so that no session found alive can be destroyed while the caller
  // works through them. The list is left empty, and a second call gives only sessions added since.
  std::vector<std::shared_ptr<Session>> take_all() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Session>> live;
    for (auto& weak : sessions_)
      if (auto session = weak.lock()) live.push_back(std::move(session));
    sessions_.clear();
    return live;
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Session>> sessions_;
};

LiveSessions& live_sessions() {
  static auto* sessions = new LiveSessions();  // outlives every static destructor
  return *sessions;
}

// The interpreter's executable, for the dashboard watchdog.
std::optional<std::string> interpreter_path() {
  PyObject* executable = PySys_GetObject("executable");  // borrowed
  if (!executable || !PyUnicode_Check(executable)) {
    // A missing attribute sets no Python error by itself, and the caller returns nullptr on an
    // empty result, which requires one to be set.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "sys.executable is not available");
    return std::nullopt;
  }
  auto text = py::utf8_of(executable);
  if (!text) return std::nullopt;
  return std::string(*text);
}

// Session::start without the interpreter lock: nothing may escape it.
std::expected<std::shared_ptr<Session>, StartError> start_session(adapter::NativeBrowserOptions options,
                                                                  const StartContext& context) {
  // An exception leaving this function would jump over Py_END_ALLOW_THREADS in browser_new and
  // leave the thread without the interpreter lock. Both handlers therefore turn it into an Engine
  // error, which becomes a RuntimeError.
  try {
    return Session::start(std::move(options), context);
  } catch (const std::exception& e) {
    return std::unexpected(StartError{StartError::Kind::Engine, fmt::format("failed to start the engine: {}", e.what())});
  } catch (...) {
    return std::unexpected(StartError{StartError::Kind::Engine, "failed to start the engine"});
  }
}

// The object is allocated last, after the options are parsed and the session has started, so
// browser_dealloc never meets an object whose session failed to start.
PyObject* browser_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    static const char* names[] = {"options_json", nullptr};
    PyObject* options_json = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:NativeBrowser", const_cast<char**>(names), &options_json))
      return nullptr;
    // Stays empty for None or an omitted argument, which keeps that case distinct from an empty
    // string.
    std::optional<std::string_view> text;
    if (options_json != Py_None) {
      if (!PyUnicode_Check(options_json))
        return py::argument_type_error("NativeBrowser", "options_json", "str or None", options_json);
      text = py::utf8_of(options_json);
      if (!text) return nullptr;
    }
    auto options = adapter::parse_native_options(text);
    if (!options) return py::raise(PyExc_ValueError, options.error());

    StartContext context;
    if (adapter::dashboard_enabled(options->dashboard)) {
      // Read here because the lock is still held. The callback captures a plain string and needs
      // no Python object when it is called later.
      auto interpreter = interpreter_path();
      if (!interpreter) return nullptr;
      context.side_channel = [interpreter = std::move(*interpreter)](const actions::DaemonState& state,
                                                                      const adapter::DashboardOption& option)
          -> Result<std::unique_ptr<adapter::SideChannel>> {
        auto started = dashboard::start_dashboard_sidecar({
            .session = state.session,
            .namespace_name = state.namespace_name,
            .interpreter = interpreter,
            .cli_version = adapter::dashboard_cli_version(option),
            .engine = state.engine,
        });
        if (!started) return fail(std::move(started.error()));
        return std::unique_ptr<adapter::SideChannel>(std::move(*started));
      };
    }
    // The start reads files (the action policy): never with the interpreter lock.
    std::expected<std::shared_ptr<Session>, StartError> session;
    Py_BEGIN_ALLOW_THREADS
    session = start_session(std::move(*options), context);
    Py_END_ALLOW_THREADS
    if (!session) {
      const StartError& error = session.error();
      return py::raise(error.kind == StartError::Kind::InvalidInput ? PyExc_ValueError : PyExc_RuntimeError,
                       error.message);
    }
    PyObject* self = py::alloc_instance(type);
    if (!self) return nullptr;  // the session shuts down as it goes
    auto* object = reinterpret_cast<BrowserObject*>(self);
    // Placement new, because the allocated bytes hold no constructed shared_ptr yet and assigning
    // to one would be undefined.
    new (&object->session) std::shared_ptr<Session>(std::move(*session));
    live_sessions().add(object->session);
    return self;
  });
}

// Closes the browser and drops the engine with the interpreter lock
// released: the object is unreachable from Python by now, and the close may
// wait on the browser for a few seconds.
void browser_dealloc(PyObject* self) {
  auto* object = reinterpret_cast<BrowserObject*>(self);
  // Moved into a local so that the member can be destroyed while the lock is held; the release
  // below then touches no memory of the object.
  std::shared_ptr<Session> session = std::move(object->session);
  object->session.~shared_ptr();
  Py_BEGIN_ALLOW_THREADS
  try {
    // The reset must stand between the macros. Left to the end of the scope, the destruction would
    // run with the lock held and stall other Python threads.
    session.reset();
  } catch (const std::exception&) {
    // Destruction reports nothing.
  }
  Py_END_ALLOW_THREADS
  py::free_instance(self);
}

// What a command's run hands back to the interpreter: the response text, or
// the exception to raise.
struct CommandOutcome {
  PyObject* error_type = nullptr;  // ValueError or RuntimeError; null with a response
  std::string text;
};

// Everything from the command text to the response text; runs without the
// interpreter lock, so large commands stall no other Python thread.
CommandOutcome run_command_text(std::string_view text, const std::shared_ptr<Session>& session,
                                std::shared_ptr<CancellationState> token, const std::function<bool()>& interrupted) {
  // A placeholder, so that the result can be declared outside the try block and read after it.
  Result<Json> response = fail("command did not run");
  try {
    auto command = json::parse(text);
    if (!command) return {PyExc_ValueError, fmt::format("invalid command JSON: {}", command.error())};
    if (!command->is_object()) return {PyExc_ValueError, "command JSON must be an object"};
    // Tested after the text, so malformed JSON gives a ValueError even when there is no session.
    if (!session) return {PyExc_RuntimeError, "NativeBrowser is closed"};
    response = session->execute(std::move(*command), std::move(token), interrupted);
  } catch (const std::exception& e) {
    return {PyExc_RuntimeError, fmt::format("command execution failed: {}", e.what())};
  } catch (...) {
    return {PyExc_RuntimeError, "command execution failed"};
  }
  if (!response) return {PyExc_RuntimeError, std::move(response.error())};
  // Handled apart from the execution above, so the message tells a command that failed to run from
  // a response that could not be written as JSON.
  try {
    return {nullptr, json::dump(*response)};
  } catch (const std::exception& e) {
    return {PyExc_RuntimeError, fmt::format("failed to serialize response: {}", e.what())};
  }
}

// Arguments are checked and converted with the lock held, the command runs without it, and the
// outcome is turned into a str or an exception once it is held again.
PyObject* browser_execute_json(PyObject* self, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    static const char* names[] = {"command_json", "cancellation", nullptr};
    PyObject* command_json = nullptr;
    PyObject* cancellation = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:execute_json", const_cast<char**>(names), &command_json,
                                     &cancellation))
      return nullptr;
    if (!PyUnicode_Check(command_json))
      return py::argument_type_error("execute_json", "command_json", "str", command_json);
    std::shared_ptr<CancellationState> token;
    if (cancellation != Py_None) {
      token = cancellation_state_of(cancellation);
      if (!token)
        return py::argument_type_error("execute_json", "cancellation", "NativeCancellation or None", cancellation);
    }
    // Borrowed from the str, which the call's arguments keep alive.
    auto text = py::utf8_of(command_json);
    if (!text) return nullptr;
    // A copy of its own keeps the session alive for the whole call.
    std::shared_ptr<Session> session = reinterpret_cast<BrowserObject*>(self)->session;
    CommandOutcome outcome;
    // True means a Python exception is already pending. It then takes precedence over whatever the
    // outcome holds.
    bool raised = false;
    Py_BEGIN_ALLOW_THREADS
    // Signal handlers run on the main thread: there a handler that raises
    // (Ctrl-C's KeyboardInterrupt) cancels the command and its exception is
    // what the call gives.
    std::function<bool()> interrupted;
    // On Linux the main thread's id equals the process id. On other threads the function stays
    // empty, as PyErr_CheckSignals does nothing there.
    if (::gettid() == ::getpid())
      interrupted = [&] {
        // Checking signals needs the lock, so it is taken back for a moment. The macros use the
        // thread state saved by Py_BEGIN_ALLOW_THREADS, so the lambda must be defined inside that
        // block and called on this same thread.
        Py_BLOCK_THREADS
        raised = PyErr_CheckSignals() != 0;
        Py_UNBLOCK_THREADS
        return raised;
      };
    outcome = run_command_text(*text, session, std::move(token), interrupted);
    Py_END_ALLOW_THREADS
    if (raised) return nullptr;
    if (outcome.error_type) return py::raise(outcome.error_type, outcome.text);
    return py::text(outcome.text);
  });
}

// The flags make the interpreter pass three arguments, although PyCFunction names two; the detour
// through void (*)() avoids a compiler warning about the mismatched cast.
PyMethodDef browser_methods[] = {
    {"execute_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(browser_execute_json)),
     METH_VARARGS | METH_KEYWORDS, "execute_json($self, command_json, cancellation=None)\n--\n\n"
     "Runs one command (a JSON object text with an \"action\") and returns its response as JSON text. Waits with "
     "the interpreter lock released; a failed command is a response, never an exception."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot browser_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(browser_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(browser_dealloc)},
    {Py_tp_methods, browser_methods},
    {Py_tp_doc, const_cast<char*>(
                       "NativeBrowser(options_json=None)\n--\n\n"
                       "One engine: a browser it launches or attaches on demand, and the commands run on it one "
                       "after another. options_json: engine options as JSON text. Dropping it closes its browser.")},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE, Python code cannot subclass the type. The size covers the
// shared_ptr that follows the object header.
PyType_Spec browser_spec = {
    "corvane._native.NativeBrowser",
    sizeof(BrowserObject),
    0,
    Py_TPFLAGS_DEFAULT,
    browser_slots,
};

}  // namespace

PyObject* make_browser_type() { return PyType_FromSpec(&browser_spec); }

void shutdown_all_browsers() {
  auto sessions = live_sessions().take_all();
  Py_BEGIN_ALLOW_THREADS
  for (auto& session : sessions) {
    try {
      session->shutdown();
    } catch (const std::exception&) {
      // The others still go.
    }
  }
  // These may be the last references, so they are dropped while the lock is still released.
  sessions.clear();
  Py_END_ALLOW_THREADS
}

}  // namespace corvane::binding
