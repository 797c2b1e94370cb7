/*
 * Opens a WebSocket link over plain TCP or TLS and runs its reads, writes, pings and closing
 * handshake as coroutines. The URL is split into an endpoint, and its scheme picks the plain or
 * the TLS form of one class template. Connecting goes through name resolution, TCP, TLS where
 * asked for and the WebSocket upgrade in that order, and the caller gets the connection only once
 * all of it has succeeded. The awaitable operations are spawned on the connection's strand, which
 * serializes access to the one shared stream, while callers wait on their own executor.
 */
#include "cli/src/native/cdp/client_connection.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "cli/src/native/cdp/client_socket.hpp"
#include "cli/src/runtime/use_tuple.hpp"

namespace corvane::cdp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

using runtime::use_tuple;

// Frame buffers of a megabyte or more are mapped from the kernel and go back
// to it when freed. glibc serves a block the size of one it lately freed from
// its heap, whose pages stay resident after the free: a second tree reply of
// 33 MB then grew the process by twice its size.
template <class T>
struct FrameAllocator {
  using value_type = T;
  // Counted in bytes, not elements. Allocation and release must compare against the same limit, or
  // a heap block would be unmapped or a mapping handed to the heap.
  static constexpr std::size_t kMapped = std::size_t{1} << 20;

  FrameAllocator() = default;
  // Containers may rebind the allocator to another element type; there is no state to carry over.
  template <class U>
  FrameAllocator(const FrameAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMapped) return std::allocator<T>().allocate(n);
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, and an allocator has to throw rather
    // than return a bad pointer.
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(mapped);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    // The container passes back the n it allocated with, so this picks the same branch as allocate
    // without a mark on the block.
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMapped) return std::allocator<T>().deallocate(p, n);
    ::munmap(p, bytes);
  }
  template <class U>
  bool operator==(const FrameAllocator<U>&) const noexcept {
    // Any instance can free what another allocated, so a buffer can take over another's memory on
    // move assignment instead of copying the bytes.
    return true;
  }
};
using FrameBuffer = beast::basic_flat_buffer<FrameAllocator<char>>;

// Operations on the stream are not cancelled from outside: a half-written frame
// would break the stream. The connection is ended by shutting its socket down.
inline auto uncancellable() { return asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable); }

// Decodes each sequence to its code point and then checks the range, so a well-shaped sequence
// with a forbidden value fails too. Empty text is valid.
bool valid_utf8(std::string_view text) {
  auto bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    unsigned char c = bytes[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    // The smallest code point that needs this sequence length; anything below it is an overlong
    // form.
    std::uint32_t min;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = c & 0x07;
    } else {
      // Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up cannot start a sequence.
      return false;
    }
    // Keeps the loop below inside the text: a three-byte lead with only two bytes left gives 2 <=
    // 2 and fails.
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    // C0 80 decodes to 0, below its minimum of 0x80, and ED A0 80 decodes to 0xD800, a surrogate;
    // both are rejected here.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// The characters an HTTP header name may consist of. The 0x80 bound keeps out high bytes that
// isalnum may accept in some locales.
bool token_char(unsigned char c) {
  if (std::isalnum(c) && c < 0x80) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Where the connection goes, taken from the URL.
struct Endpoint {
  bool tls = false;
  std::string host;         // for name resolution, SNI and certificate checks
  std::string port;
  std::string host_header;  // host and port as written in the URL
  std::string target;       // path and query
};

Result<Endpoint> endpoint_of(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail(fmt::format("Invalid WebSocket URL: {}", parsed.error().message()));
  // The URI grammar allows a URL without an authority, so a successful parse does not prove there
  // is a host.
  if (parsed->encoded_host().empty()) return fail("Invalid WebSocket URL: empty host");
  Endpoint out;
  std::string scheme(parsed->scheme());
  // URL schemes ignore case, so "WSS" has to match as well.
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme == "wss") {
    out.tls = true;
  } else if (scheme != "ws") {
    return fail(fmt::format("CDP WebSocket connect failed: unsupported URL scheme \"{}\"", scheme));
  }
  // The resolver and the address check take an IPv6 literal without brackets: "[::1]" becomes
  // "::1" here, while host_header keeps the brackets.
  out.host = parsed->host_type() == boost::urls::host_type::ipv6 ? parsed->host_ipv6_address().to_string()
                                                                 : parsed->host();
  out.port = parsed->has_port() ? std::string(parsed->port()) : (out.tls ? "443" : "80");
  out.host_header = std::string(parsed->encoded_host_and_port());
  out.target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) out.target += "?" + std::string(parsed->encoded_query());
  return out;
}

// connect must succeed before the other operations are used. The private coroutines touch the
// stream without locks and so must run on strand_; they also hold `this`, so the object has to
// outlive every operation in progress.
template <bool Tls>
class BeastConnection final : public ClientConnection {
 public:
  using Strand = asio::strand<asio::any_io_executor>;
  using NextLayer = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

  explicit BeastConnection(Strand strand)
    requires(!Tls)
      : strand_(strand), ws_(strand) {}

  // The stream keeps a reference to the context, so tls_ is declared, and thus initialized, before
  // ws_.
  BeastConnection(Strand strand, std::unique_ptr<ssl::context> tls)
    requires(Tls)
      : strand_(strand), tls_(std::move(tls)), ws_(strand, *tls_) {}

  asio::awaitable<Result<void>> connect(Endpoint endpoint, HandshakeHeaders headers) {
    co_return co_await asio::co_spawn(strand_, connect_here(std::move(endpoint), std::move(headers)),
                                      uncancellable());
  }

  asio::awaitable<ClientFrame> read_each(std::function<void(std::string_view)> on_text) override {
    co_return co_await asio::co_spawn(strand_, read_each_here(std::move(on_text)), uncancellable());
  }

  asio::awaitable<Result<void>> write_text(std::string text) override {
    co_return co_await asio::co_spawn(strand_, write_here(std::move(text)), uncancellable());
  }

  asio::awaitable<Result<void>> ping() override {
    co_return co_await asio::co_spawn(strand_, ping_here(), uncancellable());
  }

  asio::awaitable<Result<void>> close() override {
    co_return co_await asio::co_spawn(strand_, close_here(), uncancellable());
  }

  int native_socket() override { return tcp().socket().native_handle(); }

 private:
  // Reaches through the WebSocket layer and the TLS layer, if there is one, so both forms share
  // the TCP code.
  beast::tcp_stream& tcp() { return beast::get_lowest_layer(ws_); }

  static Result<void> failure(const boost::system::error_code& ec) {
    return fail(fmt::format("CDP WebSocket connect failed: {}", ec.message()));
  }

  asio::awaitable<Result<void>> connect_here(Endpoint endpoint, HandshakeHeaders headers) {
    tcp::resolver resolver(strand_);
    auto [resolve_ec, results] = co_await resolver.async_resolve(endpoint.host, endpoint.port, use_tuple);
    if (resolve_ec) co_return failure(resolve_ec);
    // Tries the resolved addresses in turn until one accepts.
    auto [connect_ec, connected] = co_await tcp().async_connect(results, use_tuple);
    if (connect_ec) co_return failure(connect_ec);
    enable_tcp_keepalive(tcp().socket().native_handle());
    // A command written right behind another (a batch) must not wait until the
    // browser has acknowledged the first.
    boost::system::error_code no_delay_ec;
    // The error is dropped on purpose: without the option the link is slower but still works.
    tcp().socket().set_option(tcp::no_delay(true), no_delay_ec);

    if constexpr (Tls) {
      auto& tls_stream = ws_.next_layer();
      // SNI carries names only, never address literals.
      boost::system::error_code not_address;
      asio::ip::make_address(endpoint.host, not_address);
      if (not_address && !SSL_set_tlsext_host_name(tls_stream.native_handle(), endpoint.host.c_str())) {
        co_return fail("CDP WebSocket connect failed: cannot set the TLS server name");
      }
      // Both settings must precede the handshake: the mode demands a valid certificate chain, the
      // callback a certificate issued for this host.
      tls_stream.set_verify_mode(ssl::verify_peer);
      tls_stream.set_verify_callback(ssl::host_name_verification(endpoint.host));
      auto [tls_ec] = co_await tls_stream.async_handshake(ssl::stream_base::client, use_tuple);
      if (tls_ec) co_return failure(tls_ec);
    }

    // Zero lifts Beast's default limit of 16 MB, which a large tree reply would exceed and so fail
    // the read.
    ws_.read_message_max(0);
    // Each message goes out as a single frame.
    ws_.auto_fragment(false);
    ws_.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& req) {
      for (const auto& [name, value] : headers) {
        // An invalid pair is left out without failing the connect. `set` replaces a field of the
        // same name, so the last duplicate wins.
        if (valid_handshake_header(name, value)) req.set(name, value);
      }
    }));
    auto [handshake_ec] = co_await ws_.async_handshake(endpoint.host_header, endpoint.target, use_tuple);
    if (handshake_ec) co_return failure(handshake_ec);
    ws_.text(true);
    co_return Result<void>{};
  }

  // How a failed read ended the stream.
  ClientFrame ending(const boost::system::error_code& ec) {
    // The close reason is meaningful only after this error, when the peer's close frame has been
    // received.
    if (ec == websocket::error::closed) {
      const auto& reason = ws_.reason();
      if (reason.code == websocket::close_code::none) return ClientFrame{ClientFrame::Kind::close, "no frame"};
      return ClientFrame{ClientFrame::Kind::close,
                         fmt::format("code={}, reason={}", static_cast<std::uint16_t>(reason.code),
                                     std::string_view(reason.reason.data(), reason.reason.size()))};
    }
    // The peer went away without a close frame; the default ClientFrame has kind `end`.
    if (ec == asio::error::eof || ec == beast::http::error::end_of_stream) return ClientFrame{};
    return ClientFrame{ClientFrame::Kind::error, ec.message()};
  }

  // One buffer for every frame, so a steady stream of large frames (the
  // screencast) reuses its memory; one that grew past kKeptBuffer for a rare
  // huge frame is given back afterwards.
  asio::awaitable<ClientFrame> read_each_here(std::function<void(std::string_view)> on_text) {
    static constexpr std::size_t kKeptBuffer = 4 * 1024 * 1024;
    FrameBuffer buffer;
    for (;;) {
      // Drops the bytes but keeps the capacity; without it the next message would be appended to
      // this one.
      buffer.clear();
      auto [ec, size] = co_await ws_.async_read(buffer, use_tuple);
      if (ec) co_return ending(ec);
      const auto data = buffer.cdata();
      const std::string_view text(static_cast<const char*>(data.data()), data.size());
      // Beast has already checked the UTF-8 of text messages, so only binary ones are checked
      // here.
      if (!ws_.got_binary() || valid_utf8(text)) on_text(text);
      // After a 33 MB frame the capacity is above 4 MB, so the assignment frees that block; a
      // buffer grown to 1 MB stays for the next frame.
      if (buffer.capacity() > kKeptBuffer) buffer = FrameBuffer();
    }
  }

  // The coroutine owns the text because asio::buffer only points at it, and the bytes must stay in
  // place until the write completes.
  asio::awaitable<Result<void>> write_here(std::string text) {
    auto [ec, size] = co_await ws_.async_write(asio::buffer(text), use_tuple);
    if (ec) co_return fail(ec.message());
    co_return Result<void>{};
  }

  asio::awaitable<Result<void>> ping_here() {
    auto [ec] = co_await ws_.async_ping({}, use_tuple);
    if (ec) co_return fail(ec.message());
    co_return Result<void>{};
  }

  // Sends the close frame and waits for the peer's; no message may be written after it.
  asio::awaitable<Result<void>> close_here() {
    auto [ec] = co_await ws_.async_close(websocket::close_code::normal, use_tuple);
    if (ec) co_return fail(ec.message());
    co_return Result<void>{};
  }

  Strand strand_;
  std::unique_ptr<ssl::context> tls_;  // outlives the stream that uses it
  websocket::stream<NextLayer> ws_;
};

// Owns the connection while it connects, so a failure destroys it and closes its socket.
template <class Connection>
asio::awaitable<Result<std::unique_ptr<ClientConnection>>> finish(std::unique_ptr<Connection> connection,
                                                                  Endpoint endpoint, HandshakeHeaders headers) {
  auto connected = co_await connection->connect(std::move(endpoint), std::move(headers));
  if (!connected) co_return fail(std::move(connected.error()));
  co_return std::unique_ptr<ClientConnection>(std::move(connection));
}

}  // namespace

std::string normalize_websocket_root_path(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  auto rest = url.substr(scheme_end + 3);
  auto query = rest.find('?');
  if (query == std::string_view::npos) return std::string(url);
  if (rest.substr(0, query).find('/') != std::string_view::npos) return std::string(url);
  std::string out(url);
  out.insert(scheme_end + 3 + query, "/");
  return out;
}

// Refusing CR and LF keeps a value from ending its line and starting another header. An empty
// value and bytes from 0x80 up pass.
bool valid_handshake_header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::ranges::all_of(name, [](char c) { return token_char(static_cast<unsigned char>(c)); })) {
    return false;
  }
  return std::ranges::none_of(value, [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

// The parameters are taken by value because the coroutine may outlive the caller's arguments.
asio::awaitable<Result<std::unique_ptr<ClientConnection>>> open_client_connection(asio::any_io_executor executor,
                                                                                  std::string url,
                                                                                  HandshakeHeaders headers) {
  auto endpoint = endpoint_of(normalize_websocket_root_path(url));
  if (!endpoint) co_return fail(std::move(endpoint.error()));
  auto strand = asio::make_strand(executor);
  if (!endpoint->tls) {
    co_return co_await finish(std::make_unique<BeastConnection<false>>(strand), std::move(*endpoint),
                              std::move(headers));
  }
  std::unique_ptr<ssl::context> tls;
  // Creating the context and loading the system's certificate paths report failure by throwing;
  // callers expect a Result.
  try {
    tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    tls->set_default_verify_paths();
  } catch (const std::exception& e) {
    co_return fail(fmt::format("CDP WebSocket connect failed: {}", e.what()));
  }
  co_return co_await finish(std::make_unique<BeastConnection<true>>(strand, std::move(tls)), std::move(*endpoint),
                            std::move(headers));
}

}  // namespace corvane::cdp
