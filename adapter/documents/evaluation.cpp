/*
 * Runs script in a chosen frame by finding which session knows the frame, then addressing the
 * frame's context in that session. evaluate_body() builds the expression, evaluate() asks for the
 * plain value, and evaluate_remote() sends the command after session_for_frame() has picked the
 * session. They all rely on the client's context table, which changes as events arrive, so a
 * context found before a suspension is looked up again after it. Failures travel up as error
 * results through each layer.
 */
#include "adapter/documents/evaluation.hpp"

#include <vector>

#include <fmt/format.h>

#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/cdp/client.hpp"

namespace corvane::documents::evaluation {

using boost::asio::awaitable;

namespace {

std::string detached(std::string_view frame_id) {
  return fmt::format("Frame execution context detached: {}", frame_id);
}

// The text of a thrown script's details.
std::string exception_text(const Json& details) {
  // The exception's `description` comes first, and if it is present but not text the fallback is
  // used without trying `text`. For `throw 1` there is no description, so the details' own `text`,
  // such as "Uncaught", is given.
  constexpr std::string_view kFallback = "JavaScript evaluation failed";
  const Json* exception = json::member(details, "exception");
  if (exception && exception->is_object() && exception->contains("description")) {
    const Json& description = (*exception)["description"];
    return description.is_string() ? description.get<std::string>() : std::string(kFallback);
  }
  const std::string* text = json::text_member(details, "text");
  return text ? *text : std::string(kFallback);
}

}  // namespace

awaitable<Result<std::string>> session_for_frame(cdp::CdpClient& client, std::string page_session_id,
                                                 const IframeSessions& iframe_sessions, std::string frame_id) {
  std::vector<std::string> candidates{std::move(page_session_id)};
  // Order matters: the page's session stays in front and wins if several sessions know the frame.
  for (const auto& [frame, session] : iframe_sessions) candidates.push_back(session);
  const auto& documents = *client.documents();
  for (const auto& candidate : candidates)
    if (documents.context(candidate, frame_id)) co_return candidate;
  // Enabling the runtime announces the session's contexts before the reply,
  // and the reader applies them first.
  for (const auto& candidate : candidates) {
    auto enabling = client.send_command_no_params("Runtime.enable", candidate);
    // A session that cannot be enabled, perhaps because it has gone, is skipped and its error
    // dropped. The search fails only after the last candidate.
    if (auto enabled = co_await std::move(enabling); !enabled) continue;
    if (documents.context(candidate, frame_id)) co_return candidate;
  }
  co_return fail(detached(frame_id));
}

awaitable<Result<std::pair<std::string, Json>>> evaluate_remote(cdp::CdpClient& client, std::string page_session_id,
                                                                const IframeSessions& iframe_sessions,
                                                                std::string frame_id, std::string expression,
                                                                bool return_by_value) {
  // frame_id is passed as a copy because the lookup and the error message below still need it.
  auto finding = session_for_frame(client, std::move(page_session_id), iframe_sessions, frame_id);
  auto session = co_await std::move(finding);
  if (!session) co_return fail(std::move(session.error()));
  // The search gives only the session, so the context is read from the table here. It may have
  // been removed in the meantime, which is reported in the same way as a frame never found.
  auto context = client.documents()->context(*session, frame_id);
  if (!context) co_return fail(detached(frame_id));
  Json params{{"expression", std::move(expression)}, {"returnByValue", return_by_value}, {"awaitPromise", true}};
  // The unique id is preferred because plain context ids can be reused across processes, and a
  // stale one could then run the script in the wrong document. The protocol accepts only one of
  // the two.
  if (context->unique_id) params["uniqueContextId"] = *context->unique_id;
  else params["contextId"] = context->id;
  auto evaluating = client.send_command("Runtime.evaluate", std::move(params), *session);
  auto reply = co_await std::move(evaluating);
  if (!reply) co_return fail(std::move(reply.error()));
  // A script that throws still gets a successful protocol reply, so this check is separate from
  // the one on the reply above.
  if (const Json* details = json::member(*reply, "exceptionDetails"))
    co_return fail(fmt::format("Evaluation error: {}", exception_text(*details)));
  co_return std::pair{std::move(*session), std::move(*reply)};
}

awaitable<Result<Json>> evaluate(cdp::CdpClient& client, std::string page_session_id,
                                 const IframeSessions& iframe_sessions, std::string frame_id, std::string expression) {
  auto evaluating = evaluate_remote(client, std::move(page_session_id), iframe_sessions, std::move(frame_id),
                                    std::move(expression), true);
  auto reply = co_await std::move(evaluating);
  if (!reply) co_return fail(std::move(reply.error()));
  const Json::json_pointer value_at("/result/value");
  // An expression that yields undefined has no `value` in its reply. The test keeps at() from
  // throwing, and the caller sees null, just as for a real null.
  co_return reply->second.contains(value_at) ? reply->second.at(value_at) : Json(nullptr);
}

awaitable<Result<Json>> evaluate_body(browser::BrowserManager& manager, std::string page_session_id,
                                      const IframeSessions& iframe_sessions, std::string body,
                                      std::optional<std::string> frame_id) {
  // The parentheses make a function expression callable in place: `d => d.title` becomes `(d =>
  // d.title)(document)`. The name `document` is resolved in whichever context runs it.
  std::string expression = fmt::format("({})(document)", body);
  if (frame_id) {
    auto evaluating =
        evaluate(*manager.client, std::move(page_session_id), iframe_sessions, std::move(*frame_id), std::move(expression));
    co_return co_await std::move(evaluating);
  }
  auto evaluating = manager.evaluate(std::move(expression));
  co_return co_await std::move(evaluating);
}

}  // namespace corvane::documents::evaluation
