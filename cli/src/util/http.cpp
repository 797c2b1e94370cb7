/*
 * Performs HTTP requests with libcurl, one hop at a time. fetch() loops: run_hop() drives a single
 * transfer, whose callbacks fill the Hop with head and body, and follow() turns a redirect answer
 * into the next Hop, until an answer is the response or an error ends the loop. Redirects are
 * followed here rather than by curl, so that the request's checks, headers and time limit apply to
 * each hop. The caller's on_head, on_body and address_check are reached through keep_going().
 * fetch_async() runs the same fetch() on a small thread pool.
 */
#include "cli/src/util/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <charconv>
#include <mutex>
#include <new>

#include <boost/asio/thread_pool.hpp>

#include <fmt/format.h>

#include "cli/src/runtime/runtime.hpp"
#include "cli/src/util/text.hpp"
#include "cli/src/util/url.hpp"

namespace corvane::http {

// The share handle of a pool, with the locks libcurl asks for.
struct ConnectionPool::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // Ignores the access mode, since std::mutex has no shared one: shared access is exclusive too.
  // `user` is the Impl set as CURLSHOPT_USERDATA.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

namespace {

// curl's global setup must be done once before other curl calls, so the pool's constructor,
// fetch() and transfer_pool() come through here first; call_once makes concurrent callers wait for
// it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using util::ascii_iequals;

// Space, tab and a line's end (CR, LF): what header lines and curl's error
// texts are trimmed of.
constexpr std::string_view kLineSpace = " \t\r\n";

bool is_redirect_status(int status) {
  // 300 and 304 are absent, so they are returned as ordinary answers even with a Location header.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One hop: a single transfer without redirects of curl's own.
struct Hop {
  explicit Hop(const Request& r) : request(&r) {}

  // A pointer, not a reference, keeps Hop assignable for fetch(), which moves the next hop over
  // the old one. The Request must outlive the Hop.
  const Request* request;
  std::string method;
  std::string url;
  std::string body;
  Headers headers;
  bool may_redirect = false;  // a redirect answer here is a hop, not the response

  ResponseHead head;
  bool head_done = false;
  bool redirecting = false;  // this answer is a redirect to follow
  bool aborted = false;      // a callback of the caller said stop
  std::optional<std::string> callback_error;  // or threw this
  std::optional<std::string> refused_address;  // the address check's refusal
  std::string body_out;
};

// Resets the head first, so fields of an earlier 1xx block do not leak into the real answer.
// Without a number after the first space the status stays 0. "HTTP/2 200" gives 200 and an empty
// reason.
void parse_status_line(std::string_view line, ResponseHead& head) {
  // "HTTP/1.1 404 Not Found"
  head = ResponseHead{};
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return;
  std::string_view rest = line.substr(sp + 1);
  int status = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
  if (ec != std::errc{}) return;
  head.status = status;
  head.reason = std::string(util::trim(std::string_view(end, rest.data() + rest.size() - end), kLineSpace));
}

std::optional<std::uint64_t> parse_length(const Headers& headers) {
  auto v = find_header(headers, "Content-Length");
  if (!v) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  // The whole value must be digits that fit 64 bits: "12" is 12, while "12, 12" or "-1" gives
  // nothing.
  if (ec != std::errc{} || end != v->data() + v->size()) return std::nullopt;
  return n;
}

// A caller's callback, which must not throw through curl: a throw stops the transfer.
template <class F>
bool keep_going(Hop& hop, F&& callback) {
  try {
    return callback();
  } catch (const std::exception& e) {
    hop.callback_error = e.what();
    return false;
  }
}

// The head is complete: decide whether this answer is the response or a hop.
bool finish_head(Hop& hop) {
  hop.head_done = true;
  hop.head.content_length = parse_length(hop.head.headers);
  hop.redirecting = hop.may_redirect && is_redirect_status(hop.head.status) &&
                    find_header(hop.head.headers, "Location").has_value();
  if (hop.redirecting || !hop.request->on_head) return true;
  hop.head.url = hop.url;
  if (keep_going(hop, [&] { return hop.request->on_head(hop.head); })) return true;
  hop.aborted = true;
  return false;
}

// curl calls this once per complete header line, line end included. A result other than n ends the
// transfer, which is how a refusal by on_head takes effect.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  size_t n = size * count;
  if (hop.head_done) return n;  // trailers
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    parse_status_line(util::trim(line, kLineSpace), hop.head);
  } else if (util::trim(line, kLineSpace).empty()) {
    // End of a header block; 1xx blocks are followed by the real one.
    if (hop.head.status >= 200 && !finish_head(hop)) return 0;
  } else if ((line[0] == ' ' || line[0] == '\t') && !hop.head.headers.empty()) {
    // An indented line continues the field before it: "X: a" followed by "  b" becomes "a b".
    auto& value = hop.head.headers.back().second;
    value += ' ';
    value += util::trim(line, kLineSpace);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    hop.head.headers.emplace_back(std::string(util::trim(line.substr(0, colon), kLineSpace)),
                                  std::string(util::trim(line.substr(colon + 1), kLineSpace)));
  }
  return n;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  size_t n = size * count;
  // Data can come before the head is finished when no blank line followed a status of 200 or more;
  // the head is closed here so that on_head still precedes on_body.
  if (!hop.head_done && !finish_head(hop)) return CURL_WRITEFUNC_ERROR;
  if (hop.redirecting) return n;  // a redirect's own body is dropped
  std::string_view chunk(data, n);
  auto deliver = [&] {
    if (hop.request->on_body) return hop.request->on_body(chunk);
    hop.body_out.append(chunk);
    return true;
  };
  if (keep_going(hop, deliver)) return n;
  // Set for a throw as well as a plain false; run_hop() looks at callback_error first, so a throw
  // keeps its own message.
  hop.aborted = true;
  return CURL_WRITEFUNC_ERROR;
}

// The numeric text and port of a socket address; "" and 0 for another family.
std::pair<std::string, std::uint16_t> address_of(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  std::uint16_t port = 0;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  return {text, port};
}

// curl calls this for a new socket with the address already resolved, so address_check judges the
// very address to be connected to, not the host name. CURL_SOCKET_BAD refuses just this address;
// curl may go on to another one.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& hop = *static_cast<Hop*>(user);
  auto allowed = keep_going(hop, [&]() -> bool {
    auto [text, port] = address_of(&address->addr);
    auto checked = hop.request->address_check(text, port);
    if (!checked) hop.refused_address = std::move(checked.error());
    return checked.has_value();
  });
  if (!allowed) return CURL_SOCKET_BAD;
  // SOCK_CLOEXEC keeps the connection out of programs the process starts.
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Name lookup, TCP and TLS setup count as connect. Running out of connect_timeout gives timeout
// instead, because curl reports both time limits as CURLE_OPERATION_TIMEDOUT.
ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return ErrorKind::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::timeout;
    default:
      return ErrorKind::other;
  }
}

Error curl_error(CURLcode code, const char* detail, bool in_body) {
  std::string message = curl_easy_strerror(code);
  if (detail && *detail) {
    std::string_view d = util::trim(detail, kLineSpace);
    message += ": ";
    message += d;
  }
  return Error{kind_of(code), std::move(message), in_body};
}

Error make_error(ErrorKind kind, std::string message) { return Error{kind, std::move(message), false}; }

// The list copies each line, so the temporaries may go. The result must outlive the transfer, as
// curl keeps only the pointer.
std::unique_ptr<curl_slist, SlistDeleter> header_list(const Headers& headers) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  };
  for (const auto& [name, value] : headers)
    add(value.empty() ? name + ";" : name + ": " + value);  // "Name;" sends an empty value
  add("Expect:");  // no 100-continue round trip before bodies
  return std::unique_ptr<curl_slist, SlistDeleter>(list);
}

// HEAD goes out without a body, even when hop.body has one. Apart from HEAD and a GET without
// body, requests are shaped as a POST, and CURLOPT_CUSTOMREQUEST then changes only the method
// word: PUT, or a GET with a body, sends its data this way.
void set_method(CURL* h, const Hop& hop) {
  if (hop.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (hop.method == "GET" && hop.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Not copied by curl, so hop.body must stay unchanged until the transfer ends; the explicit
    // size lets it hold NUL bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    if (hop.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
}

// Runs one hop to its end. `remaining` is what is left of the request's time limit.
Outcome<void> run_hop(CURL* h, Hop& hop, std::optional<std::chrono::milliseconds> remaining,
                      std::stop_token stop) {
  const Request& req = *hop.request;
  char detail[CURL_ERROR_SIZE] = {};
  // Clears the options of the previous hop, whose pointers are no longer valid.
  curl_easy_reset(h);
  // Connections belong to the multi handle, which ends with this hop, unless a share holds them; a
  // pool therefore is what carries them to later hops and requests.
  if (req.pool) curl_easy_setopt(h, CURLOPT_SHARE, req.pool->impl().share);
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Without this curl may use signals to time out name lookups, which is unfit for a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  // Otherwise a proxy's 200 answer to CONNECT would pass through on_header_line and be taken for
  // the final head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, req.verify_tls ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, req.verify_tls ? 2L : 0L);
  if (!req.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, req.ca_file.c_str());
  if (!req.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, req.user_agent.c_str());
  // fetch() passes only values above 0; to curl, 0 would mean no limit.
  if (remaining) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining->count()));
  if (req.connect_timeout)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout->count()));
  auto headers = header_list(hop.headers);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  set_method(h, hop);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
  if (req.address_check) {
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &hop);
  }

  // The multi interface lets a stop request wake the wait at once.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) return std::unexpected(make_error(ErrorKind::other, "Failed to create HTTP transfer"));
  curl_multi_add_handle(multi.get(), h);
  CURLcode result = CURLE_OK;
  bool cancelled = false;
  {
    // Its destructor waits for a wakeup already running on another thread, so past this block the
    // callback no longer touches the multi handle.
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
    int running = 1;
    while (true) {
      CURLMcode mc = curl_multi_perform(multi.get(), &running);
      if (mc != CURLM_OK) {
        curl_multi_remove_handle(multi.get(), h);
        return std::unexpected(make_error(ErrorKind::other, curl_multi_strerror(mc)));
      }
      if (running == 0) break;
      // Looked at after curl_multi_perform, so a transfer that has just finished counts as done,
      // not cancelled.
      if (stop.stop_requested()) {
        cancelled = true;
        break;
      }
      // A wakeup sent before the poll starts is kept and ends it at once, so no stop is lost
      // between the test and the wait; 1000 ms is only an upper bound.
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
  }
  if (!cancelled) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }
  curl_multi_remove_handle(multi.get(), h);

  // The Hop's own notes are read before curl's code, which would show a callback's stop as a mere
  // write error. A refused address counts only if the transfer failed, as curl may have reached
  // the host at another one.
  if (cancelled) return std::unexpected(Error{ErrorKind::cancelled, "Request cancelled", hop.head_done});
  if (hop.refused_address && result != CURLE_OK)
    return std::unexpected(make_error(ErrorKind::connect, std::move(*hop.refused_address)));
  if (hop.callback_error) return std::unexpected(Error{ErrorKind::other, *hop.callback_error, hop.head_done});
  if (hop.aborted)
    return std::unexpected(Error{ErrorKind::aborted, "Transfer aborted by the receiver", hop.head_done});
  if (result != CURLE_OK) return std::unexpected(curl_error(result, detail, hop.head_done));
  if (!hop.head_done && !finish_head(hop))  // an answer without a blank line after its head
    return std::unexpected(make_error(ErrorKind::aborted, "Transfer aborted by the receiver"));
  return {};
}

bool same_origin(std::string_view a, std::string_view b) {
  // A URL that does not parse matches nothing, so follow() then treats the hop as a change of
  // origin.
  auto ua = url::parse(a);
  auto ub = url::parse(b);
  return ua && ub && url::origin(*ua) == url::origin(*ub);
}

// Prepares the next hop of a redirect answered with `status`.
void follow(Hop& next, const Hop& prev, int status, std::string location) {
  next.url = std::move(location);
  next.method = prev.method;
  next.body = prev.body;
  next.headers = prev.headers;
  // 303 turns all but HEAD into GET, 301 and 302 only POST; 307 and 308 repeat the request. A PUT
  // answered with 302 thus stays a PUT and keeps its body, while a POST becomes a GET without one.
  bool to_get = (status == 303 && prev.method != "HEAD") ||
                ((status == 301 || status == 302) && prev.method == "POST");
  if (to_get) {
    next.method = "GET";
    next.body.clear();
    std::erase_if(next.headers, [](const auto& h) {
      return ascii_iequals(h.first, "Content-Type") || ascii_iequals(h.first, "Content-Length");
    });
  }
  // hop_headers replaces the whole list, also within one origin; what it returns is sent as is,
  // and the rule below is not applied.
  if (prev.request->redirects.hop_headers) {
    next.headers = prev.request->redirects.hop_headers(next.url);
    return;
  }
  // Credentials stay with the origin they were meant for.
  if (!same_origin(prev.url, next.url)) {
    std::erase_if(next.headers, [](const auto& h) {
      return ascii_iequals(h.first, "Authorization") || ascii_iequals(h.first, "Cookie") ||
             ascii_iequals(h.first, "Proxy-Authorization");
    });
  }
}

}  // namespace

// curl keeps the Impl's address as user data, so the Impl must not move while the share exists.
// Connections and DNS results are shared; the locks are needed because transfers on several
// threads may use one pool at once.
ConnectionPool::ConnectionPool() : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->share = curl_share_init();
  if (!impl_->share) throw std::bad_alloc();
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

// Runs before impl_ is destroyed, since the clean-up may still take its locks. No transfer may be
// using the pool any more.
ConnectionPool::~ConnectionPool() { curl_share_cleanup(impl_->share); }

// The first match wins. The view points into `headers` and is valid only while that stays
// unchanged.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (ascii_iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

Outcome<Response> fetch(const Request& request, std::stop_token stop) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(make_error(ErrorKind::other, "Failed to create HTTP client"));

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  // One deadline covers the whole request: each hop gets only what the earlier ones left.
  if (request.timeout) deadline = Clock::now() + *request.timeout;

  Hop hop(request);
  hop.method = request.method;
  hop.url = request.url;
  hop.body = request.body;
  hop.headers = request.headers;
  for (int hops = 0;; ++hops) {
    // With max at 0 a redirect answer is returned as the response, not treated as an error.
    hop.may_redirect = request.redirects.max > 0;
    std::optional<std::chrono::milliseconds> remaining;
    if (deadline) {
      // Rounded up, so that 0.4 ms left gives curl 1 ms, not 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0)
        return std::unexpected(make_error(ErrorKind::timeout, "Timeout was reached"));
      remaining = left;
    }
    if (auto done = run_hop(easy.get(), hop, remaining, stop); !done) return std::unexpected(done.error());

    if (!hop.redirecting) {
      Response response;
      static_cast<ResponseHead&>(response) = std::move(hop.head);
      response.url = hop.url;
      response.body = std::move(hop.body_out);
      return response;
    }

    const char* target = nullptr;
    // curl resolves Location against the current URL, so a relative one becomes absolute here. The
    // text belongs to the handle, hence the copy below before the handle is used again.
    curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &target);
    if (!target) {
      auto location = find_header(hop.head.headers, "Location").value_or("");
      return std::unexpected(
          make_error(ErrorKind::redirect, fmt::format("Invalid redirect location: {}", location)));
    }
    std::string location = target;
    // With max 2, the redirects of hops 0 and 1 may be followed and one at hop 2 fails, so at most
    // max + 1 requests go out.
    if (hops >= request.redirects.max)
      return std::unexpected(make_error(
          ErrorKind::redirect, fmt::format("Too many redirects (more than {})", request.redirects.max)));
    if (request.redirects.check) {
      if (auto allowed = request.redirects.check(hop.url, location); !allowed)
        return std::unexpected(make_error(ErrorKind::redirect, allowed.error()));
    }
    // A new Hop starts with clean flags and no body text; only what follow() sets carries over.
    Hop next(request);
    follow(next, hop, hop.head.status, std::move(location));
    hop = std::move(next);
  }
}

namespace {

// fetch_async() has no runtime at hand, so its transfers share one small pool.
boost::asio::thread_pool& transfer_pool() {
  // libcurl (and OpenSSL's exit-time clean-up) first, so that the pool's
  // threads are joined at exit before OpenSSL drops their per-thread state.
  global_init();
  // At most four transfers run at once. The time limit does not run while one waits for a thread,
  // as fetch() sets the deadline when it starts.
  static boost::asio::thread_pool pool(4);
  return pool;
}

}  // namespace

// Takes the request by value, because a reference could dangle once the coroutine is suspended;
// the job then owns it.
boost::asio::awaitable<Outcome<Response>> fetch_async(Request request) {
  // Cancellation requests stop; the transfer then ends at once, and the caller
  // resumes only after that, so the request's callbacks are no longer in use.
  // The caller's runtime waits for the transfer when it stops, which ends it.
  // A named job, not a temporary inside the co_await: g++ 12 mishandles the latter.
  auto job = [request = std::move(request), hold = runtime::Runtime::hold_current()](std::stop_token stop) {
    // fetch() takes one stop token, so the caller's and the runtime's are joined here. If one has
    // already fired, its stop_callback runs at once on construction and fetch() starts with a stop
    // requested.
    std::stop_source either;
    std::stop_callback by_caller(stop, [&] { either.request_stop(); });
    std::stop_callback by_runtime(hold.stop_token(), [&] { either.request_stop(); });
    try {
      return fetch(request, either.get_token());
    } catch (const std::exception& e) {  // allocation
      return Outcome<Response>(std::unexpected(Error{ErrorKind::other, e.what(), false}));
    }
  };
  co_return co_await runtime::run_blocking(transfer_pool(), std::move(job));
}

}  // namespace corvane::http
