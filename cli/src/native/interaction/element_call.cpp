/*
 * Resolves a target to a remote object, calls a page function on it and reduces the reply to
 * success or failure. run_on_element does the lookup and passes the object to run_on, which
 * callers that already hold an object can use directly.
 */
#include "cli/src/native/interaction/element_call.hpp"

#include "cli/src/native/element/page_call.hpp"

namespace corvane::interaction {

using boost::asio::awaitable;

awaitable<Result<void>> run_on(std::shared_ptr<cdp::CdpClient> client, element::ResolvedObject object,
                               std::string function, Thrown thrown) {
  auto calling = element::call_function_on(client, std::move(object), std::move(function));
  auto reply = co_await std::move(calling);
  if (!reply) co_return fail(std::move(reply.error()));
  // An exception in the page arrives inside a successful reply, so it has to be looked for
  // separately from the protocol error above. With Thrown::ignored it is dropped and the call
  // counts as done.
  if (thrown == Thrown::fails && reply->exceptionDetails) co_return fail(element::thrown_error(*reply->exceptionDetails));
  co_return Result<void>{};
}

awaitable<Result<void>> run_on_element(std::shared_ptr<cdp::CdpClient> client, std::string page_session_id,
                                       std::string target, const snapshot::RefMap& ref_map,
                                       const element::IframeSessions& iframe_sessions, std::string function,
                                       Thrown thrown) {
  auto resolving = element::resolve_element_object_id(client, ref_map, std::move(page_session_id), iframe_sessions,
                                                      std::move(target));
  auto object = co_await std::move(resolving);
  if (!object) co_return fail(std::move(object.error()));
  auto running = run_on(std::move(client), std::move(*object), std::move(function), thrown);
  co_return co_await std::move(running);
}

}  // namespace corvane::interaction
