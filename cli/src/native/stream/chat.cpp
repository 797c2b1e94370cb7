/*
 * Answers the chat routes: the status route with a single JSON reply, any other by letting the
 * chat command write through a sink onto the request's socket. A request without a body gets a 413
 * reply before a chat starts.
 */
#include "cli/src/native/stream/http_api.hpp"

#include <boost/asio/ip/tcp.hpp>

#include "cli/src/commands/chat.hpp"
#include "cli/src/native/stream/http_head.hpp"

namespace corvane::stream {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;

// The chat writes its answer straight onto the client's connection.
class SocketSink final : public commands::ChatSink {
 public:
  // Events go out as soon as they are written, not behind the last one's acknowledgement.
  explicit SocketSink(tcp::socket& socket) : socket_(socket) {
    // A failure to set the option is ignored, as it costs only speed.
    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
  }
  awaitable<bool> write(std::string_view bytes) override {
    auto writing = write_text(socket_, bytes);
    co_return co_await std::move(writing);
  }

 private:
  // Borrowed: the socket must outlive the sink, which holds because serve_chat_route() awaits the
  // chat to its end.
  tcp::socket& socket_;
};

constexpr std::string_view kTooLarge = R"({"error":"Request body too large"})";

}  // namespace

awaitable<void> serve_chat_route(HttpRequest& request, const HttpContext&, ChatRoute route,
                                 std::optional<std::string> body) {
  std::string cors = cors_headers_for_origin(request.origin, request.port);
  if (route == ChatRoute::status) {
    const std::string status = commands::chat_status_json();
    auto answering = write_json_response(request.socket, "200 OK", "application/json; charset=utf-8", cors, status);
    co_await std::move(answering);
    co_return;
  }
  // An absent body stands for one that was too large; an empty string still goes to the chat.
  if (!body) {
    auto answering = write_json_response(request.socket, "413 Payload Too Large", "application/json", cors, kTooLarge);
    co_await std::move(answering);
    co_return;
  }
  SocketSink sink(request.socket);
  auto chatting = commands::handle_chat_request(sink, std::move(cors), std::move(*body));
  co_await std::move(chatting);
}

}  // namespace corvane::stream
