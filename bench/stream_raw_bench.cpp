// The floor of the dashboard stream, for bench/stream_bench.py: a small raw
// program that does the stream's work and nothing else. It attaches to one
// page's DevTools WebSocket, starts its screencast, acknowledges every frame,
// serialises each frame message once and sends it over a loopback WebSocket
// to every connected client that is not still writing an earlier one. It
// prints "PORT n" and answers "stats" on standard input with
// {"cpu_ms":..., "frames":...}; "quit" ends it.

#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "process_usage.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

namespace {

// One connected viewer. `next` is a mailbox with a single slot that publish overwrites, so a slow
// viewer skips frames and no queue builds up. `writing` keeps a second write_loop from starting,
// since a Beast stream allows one outstanding write at a time. The coroutines hold the client by
// shared_ptr, so it outlives its removal from `clients`.
struct Client {
  explicit Client(tcp::socket socket) : ws(std::move(socket)) {}
  websocket::stream<tcp::socket> ws;
  std::shared_ptr<const std::string> next;  // the newest frame not yet sent
  bool writing = false;
  bool gone = false;
};

// Atomic because main reads it for "stats" while the worker thread counts.
std::atomic<std::uint64_t> frames{0};
std::vector<std::shared_ptr<Client>> clients;  // touched on the one thread only

// Sends until the slot is empty. If frames 5, 6 and 7 are published while 4 is being written, 5
// and 6 are overwritten and 7 goes out next.
asio::awaitable<void> write_loop(std::shared_ptr<Client> client) {
  client->writing = true;
  while (client->next) {
    // The local keeps the text alive across the wait: the write buffer only points into it, and
    // publish may refill `next` meanwhile.
    auto frame = std::move(client->next);
    client->next.reset();
    auto [error, n] = co_await client->ws.async_write(asio::buffer(*frame), asio::as_tuple(asio::use_awaitable));
    if (error) {
      client->gone = true;
      break;
    }
  }
  client->writing = false;
}

// Discards whatever the viewer sends. The pending read also lets Beast handle ping and close
// frames, and its error is how an idle viewer's departure is noticed.
asio::awaitable<void> drain_reads(std::shared_ptr<Client> client) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [error, n] = co_await client->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (error) break;
    buffer.clear();
  }
  client->gone = true;
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    auto client = std::make_shared<Client>(std::move(socket));
    auto [error] = co_await client->ws.async_accept(asio::as_tuple(asio::use_awaitable));
    // A failed handshake drops the client before it is listed, and accepting goes on.
    if (error) continue;
    client->ws.text(true);
    clients.push_back(client);
    asio::co_spawn(acceptor.get_executor(), drain_reads(client), asio::detached);
  }
}

void publish(std::shared_ptr<const std::string> message) {
  // Erased first, so that no write_loop starts for a client whose stream has failed.
  std::erase_if(clients, [](const auto& c) { return c->gone; });
  for (auto& client : clients) {
    client->next = message;
    // A loop already running finds the new `next` after its current write.
    if (!client->writing) asio::co_spawn(client->ws.get_executor(), write_loop(client), asio::detached);
  }
}

// `text` lives in the coroutine frame until the write completes. The command's answer is not
// awaited here; screencast's read loop meets it and skips it.
asio::awaitable<void> send_command(websocket::stream<tcp::socket>& cdp, std::uint64_t id, std::string method,
                                   Json params) {
  std::string text = Json{{"id", id}, {"method", std::move(method)}, {"params", std::move(params)}}.dump();
  co_await cdp.async_write(asio::buffer(text), asio::use_awaitable);
}

// The URL needs a literal IP address and an explicit port: make_address and stoi throw otherwise,
// and the exception ends up in main's completion handler.
asio::awaitable<void> screencast(std::string ws_url) {
  auto url = boost::urls::parse_uri(ws_url).value();
  auto executor = co_await asio::this_coro::executor;
  websocket::stream<tcp::socket> cdp(executor);
  const tcp::endpoint endpoint(asio::ip::make_address(std::string(url.host())),
                               static_cast<unsigned short>(std::stoi(std::string(url.port()))));
  co_await cdp.next_layer().async_connect(endpoint, asio::use_awaitable);
  cdp.read_message_max(256 * 1024 * 1024);
  const std::string host = std::string(url.host()) + ":" + std::string(url.port());
  const std::string path(url.path());
  co_await cdp.async_handshake(host, path, asio::use_awaitable);
  cdp.text(true);
  std::uint64_t id = 0;
  Json start{{"format", "jpeg"}, {"quality", 80}, {"maxWidth", 1280}, {"maxHeight", 720}, {"everyNthFrame", 1}};
  auto starting = send_command(cdp, ++id, "Page.startScreencast", std::move(start));
  co_await std::move(starting);
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    co_await cdp.async_read(buffer, asio::use_awaitable);
    auto data = buffer.cdata();
    // With exceptions turned off, malformed text gives a discarded value, which the is_object test
    // below rejects.
    Json message = Json::parse(std::string_view(static_cast<const char*>(data.data()), data.size()), nullptr, false);
    if (!message.is_object() || message.value("method", "") != "Page.screencastFrame") continue;
    const Json& params = message["params"];
    Json ack{{"sessionId", params["sessionId"]}};
    // Acknowledged before the frame is serialised, because the browser holds back further frames
    // until earlier ones are acknowledged.
    auto acking = send_command(cdp, ++id, "Page.screencastFrameAck", std::move(ack));
    co_await std::move(acking);
    const std::uint64_t seq = ++frames;
    const Json& metadata = params["metadata"];
    // Every client shares this one immutable string. The timestamp goes from seconds to whole
    // milliseconds: 1.5 becomes 1500.
    auto text = std::make_shared<const std::string>(
        Json{{"type", "frame"},
             {"seq", seq},
             {"data", params["data"]},
             {"metadata",
              {{"deviceWidth", 1280},
               {"deviceHeight", 720},
               {"offsetTop", metadata.value("offsetTop", 0.0)},
               {"pageScaleFactor", metadata.value("pageScaleFactor", 1.0)},
               {"scrollOffsetX", metadata.value("scrollOffsetX", 0.0)},
               {"scrollOffsetY", metadata.value("scrollOffsetY", 0.0)},
               {"timestamp", static_cast<std::uint64_t>(metadata.value("timestamp", 0.0) * 1000)}}}}
            .dump());
    publish(std::move(text));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: stream_raw_bench PAGE_WS_URL\n";
    return 2;
  }
  asio::io_context io;
  // Port 0 lets the system choose a free port, which is printed below.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::co_spawn(io, accept_loop(acceptor), asio::detached);
  asio::co_spawn(io, screencast(argv[1]), [](std::exception_ptr error) {
    if (error) std::cerr << "screencast ended\n";
  });
  std::cout << "PORT " << acceptor.local_endpoint().port() << std::endl;
  // This one thread runs all the coroutines, which is why `clients` needs no lock.
  std::thread worker([&] { io.run(); });
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "stats") std::cout << Json{{"cpu_ms", corvane::bench::cpu_ms()}, {"frames", frames.load()}}.dump() << std::endl;
    else if (line == "quit") break;
  }
  // Makes run() return despite pending operations; the join then comes before the acceptor and
  // context are destroyed.
  io.stop();
  worker.join();
  return 0;
}
