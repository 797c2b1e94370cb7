#pragma once
// The DevTools inspect proxy: a loopback HTTP and WebSocket server that
// sends the user's browser to the automated browser's own frontend page and
// relays that frontend's protocol traffic over the engine's shared
// connection, through a flattened session of its own on one tab.
//
// Each connection is a task of its own, and each frontend relays in two
// more; stopping the server ends only its accept loop, so relaying
// frontends go on until they end by themselves.

#include <cstdint>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/inspect_server/proxy_sessions.hpp"
#include "cli/src/runtime/task.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::inspect_server {

// What every connection of one proxy works with, fixed at its start.
struct ProxyTarget {
  std::string target_id;  // the tab that was active at `inspect`
  std::string host_port;  // the browser's DevTools address
};

class InspectServer {
 public:
  // Binds 127.0.0.1 on a port of the system's choice and starts accepting
  // on `executor`. Fails with "Failed to bind inspect server: {}" or
  // "Failed to get local addr: {}".
  static Result<InspectServer> start(const boost::asio::any_io_executor& executor, ProxyTarget target,
                                     cdp::InspectProxyHandle handle, SharedProxySessions sessions);

  InspectServer(InspectServer&&) noexcept = default;
  InspectServer& operator=(InspectServer&&) noexcept = default;

  // Ends the accept loop and waits until its listening socket is closed.
  static boost::asio::awaitable<void> shutdown(InspectServer server);

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string url() const;

 private:
  InspectServer(runtime::TaskHandle accept_loop, std::uint16_t port)
      : accept_loop_(std::move(accept_loop)), port_(port) {}

  runtime::TaskHandle accept_loop_;
  std::uint16_t port_ = 0;
};

}  // namespace corvane::inspect_server
