#include "cli/src/plugins/plugin_protocol.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stop_token>

#include <fmt/format.h>

#include "cli/src/runtime/runtime.hpp"
#include "cli/src/util/process.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::plugins {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a waiting request looks for cancellation.
constexpr auto kCancelPoll = 100ms;
// Standard output beyond this ends the request.
constexpr std::size_t kMaxReply = std::size_t{1} << 20;
// Characters of a plugin's value that a message quotes.
constexpr std::size_t kQuotedCharacters = 200;

bool blank(std::string_view text) { return util::trim_unicode(text).empty(); }

// A value from a reply as a message quotes it: its start, "…" when cut.
std::string quote_of(std::string_view value) {
  const std::string_view start = util::first_characters(value, kQuotedCharacters);
  return start.size() < value.size() ? fmt::format("{}…", start) : std::string(start);
}

// Writes everything before `deadline` (false when it or a stop came first),
// with SIGPIPE held back on this thread: a plugin that closed its input gives
// EPIPE instead of ending the process.
Result<bool> write_all(int fd, std::string_view data, Clock::time_point deadline, const std::stop_token& stop) {
  sigset_t pipe_only, previous, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  Result<bool> result = true;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const auto now = Clock::now();
      if (now >= deadline || stop.stop_requested()) {
        result = false;
        break;
      }
      pollfd writable{fd, POLLOUT, 0};
      const auto slice = std::min<Clock::duration>(deadline - now, kCancelPoll);
      ::poll(&writable, 1, int(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
      continue;
    }
    result = fail(n == 0 ? std::string("the plugin accepted no bytes") : std::string(std::strerror(errno)));
    break;
  }

  if (!was_pending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

// Steps from the process start to the checked reply; blocking.
Result<Json> invoke_plugin_process(const PluginConfig& plugin, const std::string& request,
                                   std::chrono::seconds timeout, const std::stop_token& stop) {
  util::SpawnOptions spawn;
  spawn.argv.push_back(plugin.command);
  spawn.argv.insert(spawn.argv.end(), plugin.args.begin(), plugin.args.end());
  spawn.stdin_mode = util::Stdio::pipe;
  spawn.stdout_mode = util::Stdio::pipe;
  spawn.stderr_mode = util::Stdio::null;
  auto child = util::spawn(spawn);
  if (!child) return fail(fmt::format("Failed to start plugin '{}': {}", plugin.name, child.error().reason()));

  const auto timed_out = [&] { return fail(fmt::format("Plugin '{}' timed out", plugin.name)); };
  const auto cancelled = [&] { return fail(fmt::format("Plugin '{}' was cancelled", plugin.name)); };
  {
    // A plugin that never reads its input must not hold the request forever.
    util::UniqueFd input = child->take_stdin();
    auto written = write_all(input.get(), request, Clock::now() + timeout, stop);
    if (!written) return fail(fmt::format("Failed to write plugin request: {}", written.error()));
    if (!*written) return stop.stop_requested() ? cancelled() : timed_out();
  }

  // The output ends at its end of stream or, since a process the plugin left
  // in the background may hold the pipe open, once the plugin has exited.
  const auto deadline = Clock::now() + timeout;
  const auto failed = [&](const std::string& error) {
    return fail(fmt::format("Plugin '{}' failed: {}", plugin.name, error));
  };
  util::UniqueFd output = child->take_stdout();
  std::string reply;
  // Reads what the pipe holds until `until`, one byte past the cap at most.
  const auto read_some = [&](Clock::time_point until) -> Result<bool> {
    auto read = util::read_all(output.get(), until, kMaxReply + 1 - reply.size());
    if (!read) return failed(read.error());
    reply += read->data;
    if (read->full) return fail(fmt::format("Plugin '{}' wrote more than 1 MiB of output", plugin.name));
    return read->timed_out;
  };
  bool reading = true;
  std::optional<util::ExitStatus> status;
  while (reading || !status) {
    if (stop.stop_requested()) return cancelled();
    const auto now = Clock::now();
    if (now >= deadline) return timed_out();
    const auto slice_end = std::min(deadline, now + kCancelPoll);
    if (reading) {
      auto read = read_some(slice_end);
      if (!read) return fail(std::move(read.error()));
      reading = *read;
    }
    auto waited = reading ? child->try_wait()
                          : child->wait_for(std::chrono::ceil<std::chrono::milliseconds>(slice_end - Clock::now()));
    if (!waited) return failed(waited.error());
    status = *waited;
    if (status && reading) {
      auto rest = read_some(Clock::now());
      if (!rest) return fail(std::move(rest.error()));
      reading = false;
    }
  }
  // Ended by itself: what it started in its group is its own to end.
  child->release_group();
  if (!status->success()) return fail(fmt::format("Plugin '{}' exited unsuccessfully", plugin.name));

  return check_plugin_reply(plugin.name, reply);
}

}  // namespace

Result<Json> check_plugin_reply(std::string_view name, std::string_view reply) {
  auto value = json::parse(reply);
  if (!value) return fail(fmt::format("Plugin '{}' returned invalid JSON", name));
  std::string protocol;
  if (value->is_object())
    if (auto it = value->find("protocol"); it != value->end() && it->is_string()) protocol = it->get<std::string>();
  if (protocol != kPluginProtocol)
    return fail(fmt::format("Plugin '{}' used unsupported protocol '{}'", name, quote_of(protocol)));
  auto success = value->find("success");
  if (success == value->end() || *success != Json(true))
    return fail(fmt::format("Plugin '{}' returned success=false", name));
  return std::move(*value);
}

std::optional<const Json*> reply_result(const Json& reply, std::string_view key) {
  if (!reply.is_object()) return std::nullopt;
  auto protocol = reply.find("protocol");
  auto success = reply.find("success");
  if (protocol == reply.end() || !protocol->is_string() || success == reply.end() || !success->is_boolean())
    return std::nullopt;
  for (std::string_view name : {key, std::string_view("data")}) {
    auto it = reply.find(name);
    if (it != reply.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

Result<void> validate_plugin(const PluginConfig& plugin, std::string_view capability) {
  if (blank(plugin.name)) return fail("Plugin entry is missing a name");
  if (blank(plugin.command)) return fail(fmt::format("Plugin '{}' is missing a command", plugin.name));
  if (!plugin_has_capability(plugin, capability))
    return fail(fmt::format("Plugin '{}' does not declare required capability '{}'", plugin.name, capability));
  return {};
}

boost::asio::awaitable<Result<Json>> invoke_plugin(runtime::Runtime& runtime, const PluginConfig& plugin,
                                                   std::string_view type, std::string_view capability,
                                                   Json payload, std::chrono::seconds timeout) {
  if (auto valid = validate_plugin(plugin, capability); !valid) co_return fail(std::move(valid.error()));
  Json document = Json::object();
  document["capability"] = std::string(capability);
  document["protocol"] = std::string(kPluginProtocol);
  document["request"] = std::move(payload);
  document["type"] = std::string(type);
  auto run = [plugin, request = json::dump(document), timeout](std::stop_token stop) {
    return invoke_plugin_process(plugin, request, timeout, stop);
  };
  auto op = runtime::run_blocking(runtime.blocking_pool(), std::move(run));
  co_return co_await std::move(op);
}

}  // namespace corvane::plugins
