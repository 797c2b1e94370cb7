#pragma once
// Page functions called on a resolved element ("Runtime.callFunctionOn" in
// the element's own session, by value, promises not awaited).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/src/native/cdp/types.hpp"
#include "cli/src/native/element/resolve.hpp"
#include "cli/src/util/result.hpp"

namespace corvane::element {

// The whole reply; each argument is passed by value. Fails only with a
// protocol failure: a function that throws answers with `exceptionDetails`.
boost::asio::awaitable<Result<cdp::EvaluateResult>> call_function_on(std::shared_ptr<cdp::CdpClient> client,
                                                                     ResolvedObject object, std::string function,
                                                                     std::vector<json::Json> arguments = {});

// "Evaluation error: {}" with the first line of the exception's description
// (the stack below it is of the engine's own page script), else the details'
// text.
std::string thrown_error(const cdp::ExceptionDetails& details);

}  // namespace corvane::element
