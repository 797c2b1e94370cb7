/*
 * Gives Control as the modifier that copy and paste press on Linux.
 */
#include "cli/src/native/actions/interaction/keyboard.hpp"

#include "cli/src/native/interaction/keys.hpp"

namespace corvane::actions {

std::int32_t clipboard_shortcut_modifiers() { return interaction::kControl; }

}  // namespace corvane::actions
