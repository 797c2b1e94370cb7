#pragma once
// The dialog auto-dismiss task of one browser: it accepts every "alert" and
// "beforeunload" dialog as soon as it opens and notes it on standard error
// (the page's text with its control characters escaped). "confirm" and
// "prompt" dialogs are left to the dialog command, and so is a dialog that
// comes in a burst: a page that asks in a loop then holds still for the
// dialog command instead of starving every command. Started by
// DaemonState::start_dialog_handler.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>

#include "cli/src/native/cdp/client.hpp"

namespace corvane::actions {

inline constexpr std::string_view kDialogOpening = "Page.javascriptDialogOpening";

// Whether the task answers a dialog of this type.
bool auto_dismisses(std::string_view dialog_type);

// More than this many dialogs answered within the window leave the next one
// open (a person does not read ten alerts a second; a loop asks thousands).
inline constexpr std::size_t kDialogBurstLimit = 10;
inline constexpr std::chrono::milliseconds kDialogBurstWindow{1000};

// Which dialog openings the task answers, shared by the task and the event
// drain: the first of them to ask about an opening decides, and the other
// gets the same answer, so a dialog left open is the drain's pending dialog.
class DialogBurst {
 public:
  // Whether the task answers this opening of a dialog type it handles: not
  // while kDialogBurstLimit answers lie within kDialogBurstWindow before `now`.
  bool answers(const cdp::SharedEvent& opening, std::chrono::steady_clock::time_point now);
  bool answers(const cdp::SharedEvent& opening) { return answers(opening, std::chrono::steady_clock::now()); }

 private:
  std::mutex lock_;
  std::deque<std::chrono::steady_clock::time_point> answered_;
  std::deque<std::pair<cdp::SharedEvent, bool>> decided_;  // the latest decisions, oldest first
};

// A tap on the dialog openings of every session, which never drops one.
cdp::SessionEvents dialog_openings(cdp::CdpClient& client);

}  // namespace corvane::actions
