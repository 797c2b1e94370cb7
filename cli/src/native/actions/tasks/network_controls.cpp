#include "cli/src/native/actions/tasks/network_controls.hpp"

#include <fmt/format.h>

#include "cli/src/native/browser/targets.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"

namespace corvane::network {

namespace {

using json::Json;

// One immediately invoked installer; "__HOSTS__" is replaced by the host
// list as a JSON array. It runs once per global, in windows and workers.
constexpr std::string_view kFilterScript = R"JS((() => {
  const allowed = __HOSTS__;
  const install = (allowed) => {
    const g = globalThis;
    if (g.__corvaneDomainFilter) return;
    Object.defineProperty(g, '__corvaneDomainFilter', { value: true });
    const refuse = (message) => {
      if (typeof DOMException === 'function') return new DOMException(message, 'SecurityError');
      const e = new Error(message); e.name = 'SecurityError'; return e;
    };
    const hostAllowed = (host) => {
      host = String(host).toLowerCase();
      return allowed.some((p) => p.startsWith('*.')
        ? host === p.slice(2) || host.endsWith('.' + p.slice(2)) : host === p);
    };
    const base = () => (g.location && g.location.href) || 'about:blank';
    const check = (api, input, socket) => {
      const u = new URL(String(input), base());
      if (socket && u.protocol === 'http:') u.protocol = 'ws:';
      if (socket && u.protocol === 'https:') u.protocol = 'wss:';
      const web = socket ? ['ws:', 'wss:'] : ['http:', 'https:', 'ws:', 'wss:'];
      if (web.includes(u.protocol) && !hostAllowed(u.hostname)) throw refuse(api + ' blocked: ' + u.hostname);
      if (u.protocol === 'blob:') {
        let inner = null;
        try { inner = new URL(u.pathname); } catch (e) {}
        if (inner && inner.hostname && !hostAllowed(inner.hostname)) throw refuse(api + ' blocked: ' + inner.hostname);
      }
      return u.href;
    };
    if (typeof g.fetch === 'function') {
      const original = g.fetch;
      g.fetch = function (input, init) {
        try {
          const url = typeof input === 'string' ? input : (input && input.url) || String(input);
          const checked = check('Fetch', url);
          if (typeof input === 'string') input = checked;
        } catch (e) {
          if (e && e.name === 'SecurityError') return Promise.reject(e);
        }
        return original.call(this, input, init);
      };
    }
    if (g.XMLHttpRequest) {
      const open = g.XMLHttpRequest.prototype.open;
      g.XMLHttpRequest.prototype.open = function (method, url, ...rest) {
        try { url = check('XMLHttpRequest', url); } catch (e) { if (e && e.name === 'SecurityError') throw e; }
        return open.call(this, method, url, ...rest);
      };
    }
    const wrap = (name, socket) => {
      const Original = g[name];
      if (typeof Original !== 'function') return;
      const Wrapped = function (url, ...rest) { return new Original(check(name, url, socket), ...rest); };
      Wrapped.prototype = Original.prototype;
      Object.setPrototypeOf(Wrapped, Original);
      g[name] = Wrapped;
    };
    wrap('WebSocket', true);
    wrap('EventSource', false);
    wrap('Worker', false);
    wrap('SharedWorker', false);
    if (g.navigator && typeof g.navigator.sendBeacon === 'function') {
      const beacon = g.navigator.sendBeacon.bind(g.navigator);
      g.navigator.sendBeacon = (url, data) => { try { return beacon(check('Beacon', url), data); } catch (e) { return false; } };
    }
    if (typeof g.importScripts === 'function') {
      const load = g.importScripts;
      g.importScripts = (...urls) => load(...urls.map((u) => {
        try { return check('importScripts', u); } catch (e) { if (e && e.name === 'SecurityError') throw e; return u; }
      }));
    }
  };
  install(allowed);
})();
)JS";

}  // namespace

boost::asio::awaitable<Result<void>> install_domain_filter_fetch(cdp::CdpClient& client, std::string session_id,
                                                                 bool handle_auth) {
  Json params{{"patterns", Json::array({Json{{"urlPattern", "*"}}})}};
  if (handle_auth) params["handleAuthRequests"] = true;
  auto op = client.send_command("Fetch.enable", std::move(params), std::move(session_id));
  auto enabled = co_await std::move(op);
  if (!enabled) co_return fail(std::move(enabled.error()));
  co_return Result<void>{};
}

std::string domain_filter_script(const std::vector<std::string>& hosts) {
  std::string list = "[]";
  try {
    list = Json(hosts).dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
  }
  std::string script(kFilterScript);
  script.replace(script.find("__HOSTS__"), 9, list);
  return script;
}

boost::asio::awaitable<Result<void>> install_domain_filter_script(cdp::CdpClient& client, std::string session_id,
                                                                  const std::vector<std::string>& hosts) {
  auto script = domain_filter_script(hosts);
  auto add = client.send_command("Page.addScriptToEvaluateOnNewDocument", Json{{"source", script}}, session_id);
  auto added = co_await std::move(add);
  if (!added) co_return fail(std::move(added.error()));
  auto run = client.send_command("Runtime.evaluate", Json{{"expression", std::move(script)}}, std::move(session_id));
  auto evaluated = co_await std::move(run);
  if (!evaluated) co_return fail(std::move(evaluated.error()));
  if (evaluated->is_object()) {
    auto details = evaluated->find("exceptionDetails");
    if (details != evaluated->end())
      co_return fail(fmt::format("Failed to apply domain filter to the current execution context: {}",
                                 exception_text(*details)));
  }
  co_return Result<void>{};
}

bool target_supports_network_controls(const cdp::TargetInfo& info) {
  return info.type == "iframe" || info.type == "worker" || info.type == "shared_worker" ||
         info.type == "service_worker" || browser::should_track_target(info);
}

std::string exception_text(const Json& details) {
  if (details.is_object()) {
    auto exception = details.find("exception");
    if (exception != details.end() && exception->is_object()) {
      auto description = exception->find("description");
      if (description != exception->end() && description->is_string()) return description->get<std::string>();
    }
    auto text = details.find("text");
    if (text != details.end() && text->is_string()) return text->get<std::string>();
  }
  return "unknown JavaScript error";
}

}  // namespace corvane::network
