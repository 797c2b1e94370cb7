#pragma once
// Stopping a page script that its command stopped waiting for. A script
// that never yields (`while(true){}`) keeps the renderer's main thread, so
// every later command on the tab would wait out the protocol's reply limit.

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

namespace corvane::cdp { class CdpClient; }

namespace corvane::actions {

// Armed while a script runs: unless `answered` was called, dropping it (the
// command's deadline or cancellation ended the command) sends
// "Runtime.terminateExecution" on the session, not awaited. The browser
// takes that command while the script runs, and it does nothing to a page
// that runs none.
class ScriptStop {
 public:
  ScriptStop(boost::asio::any_io_executor executor, std::shared_ptr<cdp::CdpClient> client, std::string session_id);
  ScriptStop(const ScriptStop&) = delete;
  ScriptStop& operator=(const ScriptStop&) = delete;
  ~ScriptStop();

  void answered() { client_.reset(); }

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<cdp::CdpClient> client_;
  std::string session_id_;
};

}  // namespace corvane::actions
