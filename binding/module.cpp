// Module initialisation of corvane._native and its functions.

#include "binding/browser.hpp"
#include "binding/cancellation.hpp"
#include "binding/python.hpp"
#include "cli/src/commands/skill_catalogue.hpp"
#include "cli/src/install/browsers_dir.hpp"
#include "cli/src/install/installer.hpp"
#include "cli/src/native/cdp/chrome.hpp"

namespace corvane::binding {

namespace {

PyObject* browser_cache_dir(PyObject*, PyObject*) {
  return py::guarded([] { return py::text(install::get_browsers_dir().string()); });
}

PyObject* find_chrome_executable(PyObject*, PyObject*) {
  return py::guarded([]() -> PyObject* {
    auto found = cdp::find_chrome();
    if (!found) Py_RETURN_NONE;
    return py::text(found->string());
  });
}

PyObject* run_browser_install(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    static const char* names[] = {"with_deps", nullptr};
    PyObject* with_deps = Py_False;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:_run_browser_install", const_cast<char**>(names),
                                     &with_deps))
      return nullptr;
    if (!PyBool_Check(with_deps))
      return py::argument_type_error("_run_browser_install", "with_deps", "bool", with_deps);
    bool installed = false;
    Py_BEGIN_ALLOW_THREADS
    installed = install::run_install();
    Py_END_ALLOW_THREADS
    if (installed) Py_RETURN_NONE;
    // Status 1 through the interpreter's own exit, whose hooks close every
    // live browser first.
    PyObject* status = PyLong_FromLong(1);
    if (!status) return nullptr;
    PyErr_SetObject(PyExc_SystemExit, status);
    Py_DECREF(status);
    return nullptr;
  });
}

PyObject* skill_data(PyObject*, PyObject*) {
  return py::guarded([] { return py::text(commands::skill_data_json()); });
}

PyObject* shutdown_at_exit(PyObject*, PyObject*) {
  return py::guarded([]() -> PyObject* {
    shutdown_all_browsers();
    Py_RETURN_NONE;
  });
}

PyMethodDef module_functions[] = {
    {"browser_cache_dir", browser_cache_dir, METH_NOARGS, "browser_cache_dir()\n--\n\nThe directory that holds the browsers the engine installs."},
    {"find_chrome_executable", find_chrome_executable, METH_NOARGS, "find_chrome_executable()\n--\n\nThe browser a launch without an executable path would start, or None."},
    {"_run_browser_install", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run_browser_install)),
     METH_VARARGS | METH_KEYWORDS, "_run_browser_install(with_deps=False)\n--\n\n"
     "Installs the current stable browser build, reporting on standard output; ends the process with status 1 "
     "on failure."},
    {"skill_data_json", skill_data, METH_NOARGS, "skill_data_json()\n--\n\nThe embedded skills documents: a JSON array of {\"path\", \"content\"}."},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef at_exit_function = {"_shutdown_native_browsers", shutdown_at_exit, METH_NOARGS, nullptr};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "corvane._native",
    "The corvane engine: one browser-automation engine per NativeBrowser, driven by one JSON command at a time.", -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Adds a new reference under its own name; the reference is dropped either way.
bool add_type(PyObject* module, PyObject* type) {
  if (!type) return false;
  bool added = PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(type)) == 0;
  Py_DECREF(type);
  return added;
}

// Browsers still alive when the interpreter exits are shut down before it
// tears down, so none leaves a browser process behind.
bool register_exit_handler() {
  PyObject* atexit = PyImport_ImportModule("atexit");
  if (!atexit) return false;
  PyObject* handler = PyCFunction_New(&at_exit_function, nullptr);
  PyObject* result = handler ? PyObject_CallMethod(atexit, "register", "O", handler) : nullptr;
  Py_XDECREF(result);
  Py_XDECREF(handler);
  Py_DECREF(atexit);
  return result != nullptr;
}

PyObject* init_module() {
  PyObject* module = PyModule_Create(&module_def);
  if (!module) return nullptr;
  // The cancellation class is also kept for argument checks.
  PyObject* cancellation = make_cancellation_type();
  Py_XINCREF(cancellation);
  bool ok = add_type(module, make_browser_type()) && add_type(module, cancellation) &&
            PyModule_AddFunctions(module, module_functions) == 0 &&
            PyModule_AddStringConstant(module, "__corvane_version__", CORVANE_VERSION) == 0 &&
            register_exit_handler();
  if (!ok) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

}  // namespace

}  // namespace corvane::binding

PyMODINIT_FUNC PyInit__native() {
  return corvane::binding::py::guarded([] { return corvane::binding::init_module(); });
}
