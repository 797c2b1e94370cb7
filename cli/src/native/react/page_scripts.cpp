#include "cli/src/native/react/page_scripts.hpp"

#include <string_view>

#include "cli/src/native/react/inspect.js.hpp"
#include "cli/src/native/react/operations.js.hpp"
#include "cli/src/native/react/pick_renderer.js.hpp"
#include "cli/src/native/react/renders_record.js.hpp"
#include "cli/src/native/react/renders_stop.js.hpp"
#include "cli/src/native/react/suspense.js.hpp"
#include "cli/src/native/react/tree.js.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::react {

namespace {

// `script` with every "{{PICK_RI}}" replaced by the renderer pick helpers and
// every "{{OPERATIONS}}" by the listing kept from the operations stream
// (which reads `hook`, `rendererId` and `renderer`).
std::string with_page_helpers(std::string_view script) {
  return util::splice(util::splice(script, "{{PICK_RI}}", page_js::react_pick_renderer), "{{OPERATIONS}}",
                      page_js::react_operations);
}

}  // namespace

std::string tree_script() { return with_page_helpers(page_js::react_tree); }

std::string inspect_script(std::int64_t id) {
  return util::splice(with_page_helpers(page_js::react_inspect), "{{ID}}", std::to_string(id));
}

std::string renders_record_script() { return std::string(page_js::react_renders_record); }

std::string renders_stop_script() { return with_page_helpers(page_js::react_renders_stop); }

std::string suspense_script() { return with_page_helpers(page_js::react_suspense); }

}  // namespace corvane::react
