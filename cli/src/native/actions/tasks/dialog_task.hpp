#pragma once
// The dialog auto-dismiss task of one browser: it accepts every "alert" and
// "beforeunload" dialog as soon as it opens and notes it on standard error.
// "confirm" and "prompt" dialogs are left to the dialog command. Started by
// DaemonState::start_dialog_handler.

#include <string_view>

namespace corvane::actions {

inline constexpr std::string_view kDialogOpening = "Page.javascriptDialogOpening";

// Whether the task answers a dialog of this type.
bool auto_dismisses(std::string_view dialog_type);

}  // namespace corvane::actions
