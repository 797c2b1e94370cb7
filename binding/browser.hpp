#pragma once
// The class NativeBrowser(options_json=None) of the module: one engine
// session, its commands run with the interpreter lock released.

typedef struct _object PyObject;

namespace corvane::binding {

// A new reference to the class, or nullptr with the error set.
PyObject* make_browser_type();
// Shuts down every NativeBrowser still alive (at interpreter exit), so that
// none leaves its browser behind; their later destruction does nothing.
void shutdown_all_browsers();

}  // namespace corvane::binding
