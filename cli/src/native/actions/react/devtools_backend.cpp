// The React DevTools backend that the "react-devtools" launch feature
// registers in every new document: the browser build embedded at build time
// from the pinned npm package, then its start, which installs the global hook
// and attaches each renderer as it loads. Component stacks are not appended,
// so the page's console lines stay as the page wrote them.

#include <string>

#include "cli/src/native/actions/launch/session_setup.hpp"
#include "node_modules/react-devtools-core/dist/backend.js.hpp"

namespace corvane::actions {

namespace {

const std::string& backend_with_start() {
  static const std::string script = std::string(vendor::react_devtools_backend) +
                                    "\n;ReactDevToolsBackend.initialize({appendComponentStack: false});\n";
  return script;
}

}  // namespace

const char* const kReactDevtoolsHookScript = backend_with_start().c_str();

}  // namespace corvane::actions
