#pragma once
// The dashboard side channel of one session: control socket and its bridge
// thread, the watchdog process and the sidecar files, tied together in one
// record that undoes them.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adapter/session.hpp"
#include "binding/dashboard/control_bridge.hpp"
#include "cli/src/util/process.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::binding::dashboard {

struct DashboardRequest {
  std::string session;                       // already checked: 1-64 bytes, no separators
  std::optional<std::string> namespace_name;  // the session state's namespace
  std::string interpreter;                   // the host interpreter, for the watchdog
  std::optional<std::string> cli_version;
  std::string engine;
};

class DashboardSidecar;

// Creates the socket directory, claims and binds the control socket, starts
// the bridge, writes "version", starts the watchdog and writes "pid",
// "engine" and "metadata". A failure after the socket is bound undoes all of
// it; one before removes nothing (a live owner's files stay).
Result<std::unique_ptr<DashboardSidecar>> start_dashboard_sidecar(const DashboardRequest& request);

class DashboardSidecar : public adapter::SideChannel {
 public:
  DashboardSidecar(std::string session, std::filesystem::path dir);
  DashboardSidecar(const DashboardSidecar&) = delete;
  DashboardSidecar& operator=(const DashboardSidecar&) = delete;
  // cleanup().
  ~DashboardSidecar() override;

  // Once: stops the bridge thread, kills and reaps the watchdog, removes the
  // session's sidecar files and its socket file.
  void cleanup() override;

  const std::string& session() const { return session_; }
  const std::filesystem::path& socket_dir() const { return dir_; }
  // The watchdog's pid, while it runs.
  std::optional<int> watchdog_pid() const;

 private:
  friend Result<std::unique_ptr<DashboardSidecar>> start_dashboard_sidecar(const DashboardRequest&);
  std::string session_;
  std::filesystem::path dir_;
  std::unique_ptr<ControlBridge> bridge_;
  std::optional<util::ChildProcess> watchdog_;
  bool cleaned_ = false;
};

}  // namespace corvane::binding::dashboard
