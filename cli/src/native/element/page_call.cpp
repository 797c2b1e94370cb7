/*
 * Sends one page function call through the client and words the error of a function that threw. A
 * throw arrives inside a successful reply, so a caller that wants its message has to check
 * exceptionDetails and hand it to thrown_error.
 */
#include "cli/src/native/element/page_call.hpp"

#include <fmt/format.h>

#include "cli/src/native/cdp/client.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::element {

using boost::asio::awaitable;

awaitable<Result<cdp::EvaluateResult>> call_function_on(std::shared_ptr<cdp::CdpClient> client,
                                                        ResolvedObject object, std::string function,
                                                        std::vector<json::Json> arguments) {
  std::optional<std::vector<cdp::CallArgument>> passed;
  // Without arguments the field stays absent; no empty list is sent.
  if (!arguments.empty()) passed = cdp::by_value(std::move(arguments));
  cdp::CallFunctionOnParams params{std::move(function), std::move(object.object_id), std::move(passed), true, false};
  auto op = client->send_command_typed<cdp::EvaluateResult>("Runtime.callFunctionOn", std::move(params),
                                                            std::move(object.session_id));
  co_return co_await std::move(op);
}

std::string thrown_error(const cdp::ExceptionDetails& details) {
  // Both the exception and its description are optional. A description of "TypeError: x" followed
  // by stack lines gives "Evaluation error: TypeError: x".
  const bool described = details.exception && details.exception->description;
  return fmt::format("Evaluation error: {}",
                     described ? util::first_line(*details.exception->description) : details.text);
}

}  // namespace corvane::element
