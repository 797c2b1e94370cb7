#pragma once
// The document an action leaves the active page with: a navigation that an
// input action starts in the main frame is followed until its new document
// is parsed, and a read waits while the page waits for a navigation's answer
// (briefly) and while it parses the document it has committed.

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::actions {

// The main frame's navigation events of one page, listened to from before
// an action runs.
class NavigationFollow {
 public:
  NavigationFollow(cdp::CdpClient& client, std::string session_id, std::string main_frame_id);

  // Returns once a navigation that the action started in the main frame has
  // committed its document and parsed it (DOMContentLoaded), or has ended
  // without one, or a dialog holds the page; at once when the action
  // started none. Never longer than `limit`: past it the action's answer
  // stands.
  boost::asio::awaitable<void> settle(std::chrono::milliseconds limit);

 private:
  void saw(const cdp::CdpEvent& event);
  // Reads the events until a dialog opens or the connection ends.
  boost::asio::awaitable<void> until_dialog();
  bool done() const;

  cdp::CdpClient& client_;
  cdp::SessionEvents events_;
  std::string session_id_;
  std::string main_frame_id_;
  bool requested_ = false;
  bool committed_ = false;
  bool parsed_ = false;
  bool stopped_ = false;
  bool dialog_ = false;
};

// The address the active page's main frame is navigating to while it waits
// for the navigation's answer (as the event drain saw it); null when it
// waits for none.
const std::string* pending_navigation(const DaemonState& state);

// While the active page waits for a navigation's answer, the browser runs
// nothing in it: gives the navigation a short grace (never more than
// `limit`) to commit or stop and applies what the drain then finds. Fails
// past it with a message that names the address, `action` and the way on.
boost::asio::awaitable<Result<void>> wait_for_navigation_answer(DaemonState& state, std::string_view action,
                                                                std::chrono::milliseconds limit);

// While the active page parses the document its main frame committed (as
// the event drain saw it), waits for its DOMContentLoaded, at most `limit`.
// Fails past it with a message that names `action` and `wait --load`.
boost::asio::awaitable<Result<void>> wait_for_parsed_document(DaemonState& state, std::string_view action,
                                                              std::chrono::milliseconds limit);

}  // namespace corvane::actions
