#include "cli/src/native/storage/storage.hpp"

#include <fmt/format.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/cdp/types.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::storage {

using boost::asio::awaitable;

namespace {

const char* area(const std::string& type) { return type == "session" ? "sessionStorage" : "localStorage"; }

std::string literal(const std::string& text) { return json::dump(Json(text)); }

// What the page threw ("SecurityError: ...") without the stack's lines that
// follow; the protocol's bare text ("Uncaught") only when the value has no
// description.
std::string_view thrown(const cdp::ExceptionDetails& details) {
  if (details.exception && details.exception->description) return util::first_line(*details.exception->description);
  return details.text;
}

}  // namespace

awaitable<Result<Json>> eval_simple(cdp::CdpClient& client, std::string session_id, std::string script) {
  cdp::EvaluateParams params{std::move(script), true, false};
  auto op = client.send_command_typed<cdp::EvaluateResult>("Runtime.evaluate", std::move(params),
                                                           std::move(session_id));
  auto evaluated = co_await std::move(op);
  if (!evaluated) co_return fail(std::move(evaluated.error()));
  if (evaluated->exceptionDetails)
    co_return fail(fmt::format("Storage error: {}", thrown(*evaluated->exceptionDetails)));
  co_return evaluated->result.value.value_or(Json());
}

awaitable<Result<Json>> storage_get(cdp::CdpClient& client, std::string session_id, std::string type,
                                    std::string key) {
  auto op = eval_simple(client, std::move(session_id), fmt::format("{}.getItem({})", area(type), literal(key)));
  co_return co_await std::move(op);
}

awaitable<Result<Json>> storage_get_all(cdp::CdpClient& client, std::string session_id, std::string type) {
  std::string script = fmt::format(
      "(() => {{ const s = {}; const out = {{}}; for (let i = 0; i < s.length; i++) {{ const k = s.key(i); "
      "out[k] = s.getItem(k); }} return out; }})()",
      area(type));
  auto op = eval_simple(client, std::move(session_id), std::move(script));
  co_return co_await std::move(op);
}

awaitable<Result<Json>> storage_set(cdp::CdpClient& client, std::string session_id, std::string type,
                                    std::string key, std::string value) {
  auto op = eval_simple(client, std::move(session_id),
                        fmt::format("{}.setItem({}, {})", area(type), literal(key), literal(value)));
  co_return co_await std::move(op);
}

awaitable<Result<Json>> storage_clear(cdp::CdpClient& client, std::string session_id, std::string type) {
  auto op = eval_simple(client, std::move(session_id), fmt::format("{}.clear()", area(type)));
  co_return co_await std::move(op);
}

}  // namespace corvane::storage
