#include "tests/support/fixture_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include "cli/src/runtime/use_tuple.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::testing {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

using corvane::runtime::use_tuple;

using util::ascii_iequals;

bool has_header(const FixtureHeaders& headers, std::string_view name) {
  for (const auto& h : headers)
    if (ascii_iequals(h.first, name)) return true;
  return false;
}

// Goes by the last extension, dot included and case-sensitive: "a.tar.zip" is a zip, while
// "A.HTML" falls back to application/octet-stream.
std::string_view content_type(const std::filesystem::path& file) {
  static const std::map<std::string, std::string_view> types = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript"},            {".css", "text/css"},
      {".json", "application/json"},         {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".svg", "image/svg+xml"},             {".zip", "application/zip"},
  };
  auto it = types.find(file.extension().string());
  return it == types.end() ? std::string_view("application/octet-stream") : it->second;
}

// A Content-Length set by the route is kept, so a test can announce a size other than the body's.
// Otherwise the full body size is used even when `cut_after` shortens what is sent: 10 bytes cut
// after 4 still announce 10, which is how the client notices the cut.
std::string format_head(const FixtureResponse& r, bool close) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", r.status,
                                 std::string_view(http::obsolete_reason(static_cast<http::status>(r.status))));
  for (const auto& [name, value] : r.headers) head += fmt::format("{}: {}\r\n", name, value);
  if (r.chunked)
    head += "Transfer-Encoding: chunked\r\n";
  else if (!has_header(r.headers, "Content-Length"))
    head += fmt::format("Content-Length: {}\r\n", r.body.size());
  // HTTP/1.1 connections persist by default, so only closing needs a header.
  if (close) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

// Random bytes for a serial number.
bool random_serial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // With the top bit clear the DER form needs no leading zero byte and fits in 16 bytes.
  bytes[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  // Writes into the certificate's own serial field, so only `bn` has to be freed.
  bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  return ok;
}

// `value` is in OpenSSL's configuration syntax, such as "critical,CA:TRUE".
bool add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject, as it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  // X509_add_ext stores a copy, so `ext` is freed here either way; -1 appends it.
  bool ok = ext && X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return ok;
}

// Copies the text, because the memory belongs to the BIO and goes with it.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

// The first match wins, ignoring case. A missing header and an empty one both give an empty
// string.
std::string FixtureRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (ascii_iequals(n, name)) return v;
  return {};
}

FixtureResponse FixtureResponse::text(std::string body, int status) {
  FixtureResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

FixtureResponse FixtureResponse::html(std::string body, int status) {
  FixtureResponse r = text(std::move(body), status);
  // Replaces the whole list, so the plain-text type set by `text` does not remain beside this one.
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  return r;
}

FixtureResponse FixtureResponse::redirect(std::string location, int status) {
  FixtureResponse r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

// Makes a P-256 key and a certificate signed with it, both as PEM. The first name is also the
// common name. Throws std::runtime_error when an OpenSSL step fails.
TlsIdentity make_test_identity(const std::vector<std::string>& names) {
  std::string alt_names;
  for (const auto& n : names) {
    boost::system::error_code not_address;
    asio::ip::make_address(n, not_address);
    alt_names += fmt::format("{}{}:{}", alt_names.empty() ? "" : ",", not_address ? "DNS" : "IP", n);
  }
  std::string common_name = names.empty() ? "test" : names.front();
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  BIO* cert_bio = BIO_new(BIO_s_mem());
  BIO* key_bio = BIO_new(BIO_s_mem());
  X509_NAME* name = cert ? X509_get_subject_name(cert) : nullptr;
  // Stops at the first step that fails. Version value 2 means X.509 v3, which extensions require.
  // Validity runs from an hour ago, which tolerates small clock differences, to a day ahead.
  // Signing comes after all the fields and extensions, since the signature covers them.
  bool ok = key && cert && cert_bio && key_bio && name && X509_set_version(cert, 2) && random_serial(cert) &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -3600) &&
            X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600) &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) &&
            X509_set_issuer_name(cert, name) && X509_set_pubkey(cert, key) &&
            add_extension(cert, NID_basic_constraints, "critical,CA:TRUE") &&
            (alt_names.empty() || add_extension(cert, NID_subject_alt_name, alt_names.c_str())) &&
            X509_sign(cert, key, EVP_sha256()) && PEM_write_bio_X509(cert_bio, cert) &&
            PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  TlsIdentity identity;
  // The texts are copied out before the BIOs are freed.
  if (ok) identity = {bio_text(cert_bio), bio_text(key_bio)};
  // These calls accept null, so one cleanup serves success and failure alike; the throw has to
  // wait until after it.
  BIO_free(cert_bio);
  BIO_free(key_bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("make_test_identity: OpenSSL failed");
  return identity;
}

// Lives on the heap, so the thread can keep a plain pointer to it. `ioc` stands before `acceptor`,
// which is built from it.
struct FixtureServer::Impl {
  asio::io_context ioc;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{ioc};
  std::optional<std::filesystem::path> root;
  std::uint16_t port = 0;

  // Guards `routes` and `log`, the two members both threads use while the server runs.
  mutable std::mutex mutex;
  std::map<std::string, FixtureHandler, std::less<>> routes;
  std::vector<FixtureRequest> log;

  std::thread thread;

  // Logs the request before answering it, so a test sees it even if the handler fails. A route
  // takes precedence over a file.
  FixtureResponse respond(const FixtureRequest& request) {
    // Copied under the lock and called after its release, so a handler may add routes or read the
    // log without a deadlock.
    FixtureHandler handler;
    {
      std::lock_guard lock(mutex);
      log.push_back(request);
      if (auto it = routes.find(request.path); it != routes.end()) handler = it->second;
    }
    if (handler) {
      // Turns the exception into a 500 with its message, so the client still gets an answer that
      // says what went wrong.
      try {
        return handler(request);
      } catch (const std::exception& e) {
        return FixtureResponse::text(fmt::format("handler threw: {}", e.what()), 500);
      }
    }
    return serve_file(request);
  }

  // Answers 404 without a root, for methods other than GET and HEAD, and for a path with ".."
  // anywhere in it. The path is used as sent, without percent-decoding.
  FixtureResponse serve_file(const FixtureRequest& request) const {
    if (!root || (request.method != "GET" && request.method != "HEAD") ||
        request.path.find("..") != std::string::npos)
      return FixtureResponse::text("Not Found", 404);
    // The leading slash is dropped because joining an absolute path would replace the root instead
    // of extending it: "/js/a.js" becomes root/js/a.js.
    std::filesystem::path file = *root / request.path.substr(1);
    // Done before the type is looked up, so a directory is served as HTML.
    if (std::filesystem::is_directory(file)) file /= "index.html";
    std::ifstream in(file, std::ios::binary);
    if (!in) return FixtureResponse::text("Not Found", 404);
    std::ostringstream content;
    content << in.rdbuf();
    FixtureResponse r;
    r.headers = {{"Content-Type", std::string(content_type(file))}};
    r.body = std::move(content).str();
    return r;
  }

  // Answers the requests of one connection in turn, for plain and TLS streams alike, until the
  // client leaves, a write fails or a response asks for closing.
  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    // Outlives the loop because a read may already have taken in the start of the next request.
    boost::beast::flat_buffer buffer;
    for (;;) {
      // A Beast parser handles a single message, so each round needs a new one.
      http::request_parser<http::string_body> parser;
      // Raises Beast's default to 256 MiB; a larger body fails the read and ends the connection
      // unanswered.
      parser.body_limit(256 * 1024 * 1024);
      auto [read_ec, read_n] = co_await http::async_read(stream, buffer, parser, use_tuple);
      if (read_ec) co_return;
      const auto& message = parser.get();

      FixtureRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      // Without a '?' `find` gives npos and the whole target is kept; "/a?b=1" becomes "/a".
      request.path = request.target.substr(0, request.target.find('?'));
      for (const auto& field : message)
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      request.body = message.body();
      bool keep_alive = message.keep_alive();

      FixtureResponse response = respond(request);
      if (response.delay.count() > 0) {
        // Suspends this connection only; the thread goes on serving the others.
        asio::steady_timer timer(ioc, response.delay);
        co_await timer.async_wait(use_tuple);
      }
      // After a cut the promised rest never follows, so the connection cannot carry another
      // response.
      bool close = !keep_alive || response.cut_after.has_value();
      if (!co_await send(stream, response, request.method == "HEAD", close) || close) co_return;
    }
  }

  template <class Stream>
  asio::awaitable<bool> write(Stream& stream, std::string_view data) {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(data), use_tuple);
    co_return !ec;
  }

  // Returns false when a write fails, which ends the connection.
  template <class Stream>
  asio::awaitable<bool> send(Stream& stream, const FixtureResponse& r, bool head_only, bool close) {
    if (!co_await write(stream, format_head(r, close))) co_return false;
    // A HEAD answer keeps the headers of the full response, its length included.
    if (head_only) co_return true;
    std::string_view body = r.body;
    if (r.cut_after) body = body.substr(0, *r.cut_after);
    // Without a chunk size the body goes out in one slice. With size 4, 10 bytes go out as 4, 4
    // and 2.
    size_t slice = r.chunk_size ? r.chunk_size : std::max<size_t>(body.size(), 1);
    for (size_t at = 0; at < body.size(); at += slice) {
      // The delay falls between slices, not before the first.
      if (at > 0 && r.chunk_delay.count() > 0) {
        asio::steady_timer timer(ioc, r.chunk_delay);
        co_await timer.async_wait(use_tuple);
      }
      std::string_view part = body.substr(at, slice);
      // A chunk is its size in hex, a line break, the data and another line break, so 26 bytes
      // start with "1a".
      std::string framed = r.chunked ? fmt::format("{:x}\r\n{}\r\n", part.size(), part) : std::string(part);
      if (!co_await write(stream, framed)) co_return false;
    }
    // The zero-size chunk marks the end. After a cut it is withheld, so the client sees a body
    // that breaks off.
    if (r.chunked && !r.cut_after && !co_await write(stream, "0\r\n\r\n")) co_return false;
    co_return true;
  }

  // Owns the socket for as long as `serve` uses it by reference.
  asio::awaitable<void> session(tcp::socket socket) {
    if (!tls) {
      co_await serve(socket);
      boost::system::error_code ignored;
      // Tells the client that no more data follows before the socket is closed.
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (!ec) co_await serve(stream);
  }

  // Starts a coroutine for each connection and accepts again at once, so a slow response does not
  // keep others from connecting.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      asio::co_spawn(ioc, session(std::move(socket)), asio::detached);
    }
  }
};

FixtureServer::FixtureServer() : FixtureServer(Options{}) {}

// The socket listens before the thread starts, so a request sent right after construction waits in
// the backlog instead of being refused.
FixtureServer::FixtureServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->root = std::move(options.root);
  if (options.tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(options.tls->certificate_pem));
    impl_->tls->use_private_key(asio::buffer(options.tls->private_key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free one, which is read back below.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

FixtureServer::~FixtureServer() {
  // `stop` may be called from another thread. It abandons open connections, and the join then
  // waits for a handler that is still running.
  impl_->ioc.stop();
  impl_->thread.join();
}

// Replaces an earlier handler for the same path and may be called while the server runs. The path
// is matched whole, without a query string.
void FixtureServer::route(std::string path, FixtureHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[std::move(path)] = std::move(handler);
}

std::uint16_t FixtureServer::port() const { return impl_->port; }

// `path` is appended as it is, so it needs its leading slash.
std::string FixtureServer::url(std::string_view path) const {
  return fmt::format("{}://127.0.0.1:{}{}", impl_->tls ? "https" : "http", impl_->port, path);
}

std::vector<FixtureRequest> FixtureServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

// Compares without the query, so "/a?x=1" counts towards "/a"; requests answered with an error
// count too.
std::size_t FixtureServer::count(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<size_t>(
      std::count_if(impl_->log.begin(), impl_->log.end(), [&](const auto& r) { return r.path == path; }));
}

}  // namespace corvane::testing
