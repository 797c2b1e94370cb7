/*
 * Sets up the files, control socket thread and watchdog process that go with one session, and
 * takes them down again. Start-up binds the socket first and then fills a record step by step; an
 * early return destroys the record, whose cleanup undoes the steps taken so far. The same cleanup
 * serves the normal end.
 */
#include "binding/dashboard/dashboard_sidecar.hpp"

#include <csignal>

#include <fmt/format.h>

#include "binding/dashboard/watchdog.hpp"
#include "cli/src/connection/control_socket.hpp"
#include "cli/src/connection/sidecar_files.hpp"
#include "cli/src/connection/socket_dir.hpp"

namespace corvane::binding::dashboard {

namespace fs = std::filesystem;

DashboardSidecar::DashboardSidecar(std::string session, fs::path dir)
    : session_(std::move(session)), dir_(std::move(dir)) {}

DashboardSidecar::~DashboardSidecar() { cleanup(); }

void DashboardSidecar::cleanup() {
  // Makes a repeated call harmless, such as the destructor's after an explicit cleanup.
  if (std::exchange(cleaned_, true)) return;
  // Goes before the files, because the bridge's destructor connects to the socket path to wake its
  // thread.
  bridge_.reset();
  if (auto watchdog = std::exchange(watchdog_, std::nullopt)) {
    watchdog->kill(SIGKILL);
    (void)watchdog->wait();
  }
  connection::cleanup_dashboard_sidecar_files(dir_, session_);
}

std::optional<int> DashboardSidecar::watchdog_pid() const {
  if (!watchdog_) return std::nullopt;
  return watchdog_->pid();
}

Result<std::unique_ptr<DashboardSidecar>> start_dashboard_sidecar(const DashboardRequest& request) {
  std::optional<std::string_view> ns;
  if (request.namespace_name) ns = *request.namespace_name;
  fs::path dir = connection::get_socket_dir_for_namespace(ns);
  if (auto made = connection::ensure_socket_dir_for_namespace(ns); !made)
    return fail(fmt::format("failed to create corvane socket directory '{}': {}", dir.string(), made.error()));

  // Bound before the record exists, so a failed bind returns without removing any files under this
  // session's name.
  auto listener =
      connection::bind_control_socket(connection::sidecar_path(dir, request.session, "sock"), request.session);
  if (!listener) return fail(std::move(listener.error()));
  // From here on the record undoes what was started.
  auto record = std::make_unique<DashboardSidecar>(request.session, dir);
  // The bridge's loop relies on accept returning at once when nobody is waiting.
  if (auto configured = connection::make_non_blocking(listener->get()); !configured)
    return fail(std::move(configured.error()));
  auto bridge = ControlBridge::start(std::move(*listener), dir, request.session);
  if (!bridge) return fail(std::move(bridge.error()));
  record->bridge_ = std::move(*bridge);

  auto write = [&](std::string_view kind, std::string_view content) {
    return connection::write_dashboard_text_file(dir, request.session, kind, content);
  };
  if (auto written = write("version", connection::dashboard_version_text(request.cli_version)); !written)
    return fail(std::move(written.error()));
  auto watchdog = spawn_dashboard_watchdog(request.interpreter, dir, request.session);
  if (!watchdog) return fail(std::move(watchdog.error()));
  // Read before the move below, which leaves `watchdog` without its process.
  int pid = watchdog->pid();
  record->watchdog_.emplace(std::move(*watchdog));
  // Written last because they carry the watchdog's pid: for pid 4321, the "pid" content is "4321".
  for (auto [kind, content] : {std::pair<std::string_view, std::string>{"pid", std::to_string(pid)},
                               {"engine", request.engine},
                               {"metadata", connection::session_metadata_text("pycorvane", "observable-only", pid)}}) {
    if (auto written = write(kind, content); !written) return fail(std::move(written.error()));
  }
  return record;
}

}  // namespace corvane::binding::dashboard
