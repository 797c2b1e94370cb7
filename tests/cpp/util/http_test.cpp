/*
 * Runs the HTTP client against local fixture servers whose routes return set responses, delays or
 * cut-off bodies. Each test builds a Request, mostly through get(), passes it to fetch or
 * fetch_async, and checks the result, often together with what the server recorded. Callbacks in
 * the Request watch or refuse redirects, connections, the head and body chunks; the tests check
 * what they are given and which error kind follows a refusal. Later tests cover cancellation, a
 * runtime that goes early, and TLS verification.
 */
#include "cli/src/util/http.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "cli/src/runtime/runtime.hpp"
#include "cli/src/runtime/task.hpp"
#include "tests/support/fixture_server.hpp"

namespace corvane::http {
namespace {

using namespace std::chrono_literals;
using testing::FixtureRequest;
using testing::FixtureResponse;
using testing::FixtureServer;
using Clock = std::chrono::steady_clock;

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  // An upper bound so that a stuck transfer fails the test; the test of time limits sets its own.
  r.timeout = 10s;
  return r;
}

TEST(Http, ReturnsStatusReasonHeadersAndBody) {
  FixtureServer server;
  server.route("/gone", [](const FixtureRequest&) {
    auto r = FixtureResponse::text("short and stout", 410);
    r.headers.emplace_back("X-Kind", "pot");
    return r;
  });
  auto response = fetch(get(server.url("/gone?q=1")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 410);
  EXPECT_EQ(response->reason, "Gone");
  EXPECT_EQ(find_header(response->headers, "x-KIND"), "pot");
  EXPECT_EQ(response->content_length, 15u);
  EXPECT_EQ(response->body, "short and stout");
  EXPECT_EQ(response->url, server.url("/gone?q=1"));
}

TEST(Http, SendsMethodHeadersBodyAndUserAgent) {
  struct Case {
    std::string method;
    std::string body;
    std::string expect_body;  // as the server saw it
  };
  const Case cases[] = {{"GET", "", ""}, {"POST", "a=1", "a=1"}, {"PUT", "{}", "{}"}, {"DELETE", "", ""}};
  FixtureServer server;
  server.route("/echo", [](const FixtureRequest& q) { return FixtureResponse::text(q.method + ":" + q.body); });
  for (const auto& c : cases) {
    Request r = get(server.url("/echo"));
    r.method = c.method;
    r.body = c.body;
    r.headers = {{"X-Token", "abc"}, {"X-Empty", ""}};
    r.user_agent = "corvane-test/1";
    auto response = fetch(r);
    ASSERT_TRUE(response) << c.method << ": " << response.error().message;
    EXPECT_EQ(response->body, c.method + ":" + c.expect_body);
    auto seen = server.requests().back();
    EXPECT_EQ(seen.header("X-Token"), "abc");
    EXPECT_EQ(seen.header("User-Agent"), "corvane-test/1");
    EXPECT_TRUE(std::ranges::any_of(seen.headers, [](auto& h) { return h.first == "X-Empty"; }));
  }
}

TEST(Http, HeadReadsNoBody) {
  FixtureServer server;
  server.route("/big", [](const FixtureRequest&) { return FixtureResponse::text(std::string(1000, 'x')); });
  Request r = get(server.url("/big"));
  r.method = "HEAD";
  auto response = fetch(r);
  ASSERT_TRUE(response) << response.error().message;
  // The size comes from the response header, as a HEAD response carries no body.
  EXPECT_EQ(response->content_length, 1000u);
  EXPECT_EQ(response->body, "");
}

TEST(Http, FollowsRedirectsWithinTheLimit) {
  FixtureServer server;
  // The target is relative and resolves against /a, giving /b?x=1. The whole chain /a, /b, /c
  // takes two redirects, so a limit of 2 reaches the end, 1 fails at the second redirect, and 0
  // hands back the first 301 as an ordinary response.
  server.route("/a", [](const FixtureRequest&) { return FixtureResponse::redirect("b?x=1", 301); });
  server.route("/b", [](const FixtureRequest&) { return FixtureResponse::redirect("/c", 307); });
  server.route("/c", [](const FixtureRequest&) { return FixtureResponse::text("end"); });

  struct Case {
    int max;
    int status;
    std::string body_or_error;
  };
  const Case cases[] = {
      {0, 301, ""},  // the redirect is the response
      {2, 200, "end"},
      {1, 0, "Too many redirects (more than 1)"},
  };
  for (const auto& c : cases) {
    Request r = get(server.url("/a"));
    r.redirects.max = c.max;
    auto response = fetch(r);
    if (c.status == 0) {
      ASSERT_FALSE(response) << "max " << c.max;
      EXPECT_EQ(response.error().kind, ErrorKind::redirect);
      EXPECT_EQ(response.error().message, c.body_or_error);
      continue;
    }
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, c.status) << "max " << c.max;
    EXPECT_EQ(response->body, c.body_or_error);
    if (c.status == 200) { EXPECT_EQ(response->url, server.url("/c")); }
  }
}

TEST(Http, EveryHopPassesTheCheck) {
  FixtureServer server;
  server.route("/start", [](const FixtureRequest&) { return FixtureResponse::redirect("/next"); });
  server.route("/next", [](const FixtureRequest&) { return FixtureResponse::redirect("http://example.invalid/x"); });
  std::vector<std::pair<std::string, std::string>> hops;
  Request r = get(server.url("/start"));
  r.redirects.max = 5;
  // The check gets the full URLs of the current and the next request and runs before the next one
  // is sent. It passes /start to /next, then refuses the foreign host, and its text becomes the
  // error message.
  r.redirects.check = [&](std::string_view from, std::string_view to) -> Result<void> {
    hops.emplace_back(from, to);
    if (!to.starts_with(server.url("/"))) return fail(fmt::format("Refusing redirect to {}", to));
    return {};
  };
  auto response = fetch(r);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::redirect);
  EXPECT_EQ(response.error().message, "Refusing redirect to http://example.invalid/x");
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops[0], std::pair(server.url("/start"), server.url("/next")));
  EXPECT_EQ(server.count("/next"), 1u);
}

TEST(Http, RedirectMethodRules) {
  struct Case {
    int status;
    std::string seen;  // method and body at the target
  };
  // After 301, 302 and 303 the POST becomes a GET without its body; 307 and 308 must repeat method
  // and body unchanged.
  const Case cases[] = {{301, "GET:"}, {302, "GET:"}, {303, "GET:"}, {307, "POST:data"}, {308, "POST:data"}};
  FixtureServer server;
  server.route("/to", [](const FixtureRequest& q) { return FixtureResponse::text(q.method + ":" + q.body); });
  for (const auto& c : cases) {
    // The route is registered again for each status. It holds `c` by reference, so the fetch has
    // to end within the same iteration.
    server.route("/from", [&](const FixtureRequest&) { return FixtureResponse::redirect("/to", c.status); });
    Request r = get(server.url("/from"));
    r.method = "POST";
    r.body = "data";
    r.redirects.max = 1;
    auto response = fetch(r);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, c.seen) << c.status;
  }
}

TEST(Http, CredentialsStayWithTheirOrigin) {
  // Both servers run at once, so they need different ports, and a different port is already a
  // different origin.
  FixtureServer other;
  FixtureServer server;
  server.route("/same", [](const FixtureRequest&) { return FixtureResponse::redirect("/seen"); });
  server.route("/cross", [&](const FixtureRequest&) { return FixtureResponse::redirect(other.url("/seen")); });
  for (auto* path : {"/same", "/cross"}) {
    Request r = get(server.url(path));
    r.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "a=b"}, {"X-Plain", "1"}};
    r.redirects.max = 1;
    ASSERT_TRUE(fetch(r));
  }
  // This server's requests are /same, /seen, then /cross, so index 1 is the redirected one.
  auto same = server.requests()[1];
  EXPECT_EQ(same.path, "/seen");
  EXPECT_EQ(same.header("Authorization"), "Bearer secret");
  auto cross = other.requests().back();
  EXPECT_EQ(cross.header("Authorization"), "");
  EXPECT_EQ(cross.header("Cookie"), "");
  EXPECT_EQ(cross.header("X-Plain"), "1");
}

TEST(Http, HopHeadersReplaceTheRequestsOwn) {
  FixtureServer server;
  server.route("/from", [](const FixtureRequest&) { return FixtureResponse::redirect("/to"); });
  server.route("/to", [](const FixtureRequest&) { return FixtureResponse::text("ok"); });
  Request r = get(server.url("/from"));
  r.headers = {{"X-First", "1"}};
  r.redirects.max = 1;
  std::vector<std::string> asked;
  // Called with the target of the redirect, not for the first request. What it returns takes the
  // place of the request's headers, so X-First is gone at /to.
  r.redirects.hop_headers = [&](std::string_view to) {
    asked.emplace_back(to);
    return Headers{{"X-Hop", "2"}};
  };
  ASSERT_TRUE(fetch(r));
  EXPECT_EQ(asked, std::vector<std::string>{server.url("/to")});
  auto hop = server.requests().back();
  EXPECT_EQ(hop.header("X-First"), "");
  EXPECT_EQ(hop.header("X-Hop"), "2");
}

TEST(Http, TheAddressCheckDecidesEachConnection) {
  FixtureServer server;
  server.route("/x", [](const FixtureRequest&) { return FixtureResponse::text("ok"); });
  std::vector<std::pair<std::string, std::uint16_t>> seen;
  Request r = get(server.url("/x"));
  // Runs with the numeric address and the port of the connection, once here because there is a
  // single connection.
  r.address_check = [&](std::string_view address, std::uint16_t port) -> Result<void> {
    seen.emplace_back(address, port);
    return {};
  };
  ASSERT_TRUE(fetch(r));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::pair<std::string, std::uint16_t>("127.0.0.1", server.port())));

  // A refusal surfaces as a connect error with this text, and the request count stays at 1 because
  // nothing more reached the server.
  r.address_check = [](std::string_view, std::uint16_t) -> Result<void> { return fail("not there"); };
  auto refused = fetch(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::connect);
  EXPECT_EQ(refused.error().message, "not there");
  EXPECT_EQ(server.requests().size(), 1u);

  // Requests that share a pool share its open connection.
  int opened = 0;
  // The check runs per connection, so its calls count the connections opened: two fetches with one
  // pool must give 1.
  r.address_check = [&](std::string_view, std::uint16_t) -> Result<void> {
    ++opened;
    return {};
  };
  r.pool = std::make_shared<ConnectionPool>();
  ASSERT_TRUE(fetch(r));
  ASSERT_TRUE(fetch(r));
  EXPECT_EQ(opened, 1);
}

TEST(Http, TimeLimits) {
  FixtureServer server;
  server.route("/slow-head", [](const FixtureRequest&) {
    auto r = FixtureResponse::text("late");
    r.delay = 5s;
    return r;
  });
  server.route("/slow-body", [](const FixtureRequest&) {
    auto r = FixtureResponse::text(std::string(100, 'x'));
    // 100 bytes in chunks of 10, sent 300 ms apart, take about 3 s. Each gap is shorter than the
    // 400 ms limit, so this case passes only if the limit covers the whole transfer and not just
    // the silence between chunks.
    r.chunk_size = 10;
    r.chunk_delay = 300ms;
    return r;
  });
  struct Case {
    std::string path;
    bool in_body;
  };
  for (const Case& c : {Case{"/slow-head", false}, Case{"/slow-body", true}}) {
    Request r = get(server.url(c.path));
    r.timeout = 400ms;
    auto start = Clock::now();
    auto response = fetch(r);
    ASSERT_FALSE(response) << c.path;
    EXPECT_EQ(response.error().kind, ErrorKind::timeout) << response.error().message;
    // in_body tells whether the head had already arrived when the time ran out: not for
    // /slow-head, which answers after 5 s.
    EXPECT_EQ(response.error().in_body, c.in_body) << c.path;
    EXPECT_LT(Clock::now() - start, 3s);
  }
}

TEST(Http, ConnectionRefusedIsAConnectFailure) {
  std::string url;
  {
    // The server goes at the end of this block, which leaves a URL whose port has no listener.
    FixtureServer gone;
    url = gone.url("/");
  }
  auto response = fetch(get(url));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::connect);
  // curl's own text, then its detail.
  EXPECT_TRUE(response.error().message.starts_with("Couldn't connect to server: ")) << response.error().message;
}

TEST(Http, CutOffBodyFails) {
  FixtureServer server;
  server.route("/cut", [](const FixtureRequest&) {
    auto r = FixtureResponse::text(std::string(1000, 'x'));
    // The connection ends after 100 of the 1000 bytes. The head had arrived by then, so the error
    // is marked in_body.
    r.cut_after = 100;
    return r;
  });
  auto response = fetch(get(server.url("/cut")));
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().in_body);
  EXPECT_EQ(response.error().kind, ErrorKind::other) << response.error().message;
}

TEST(Http, StreamsTheBodyAndStopsWhenTheSinkSaysSo) {
  FixtureServer server;
  server.route("/stream", [](const FixtureRequest&) {
    auto r = FixtureResponse::text(std::string(300, 'x'));
    r.chunked = true;
    r.chunk_size = 100;
    r.chunk_delay = 50ms;
    return r;
  });
  // Each pass streams the same three chunks of 100 bytes. When the sink returns false, the
  // transfer must end as aborted after that one call; otherwise the sizes add up to 300.
  for (bool stop_early : {false, true}) {
    std::optional<int> status;
    size_t received = 0;
    int chunks = 0;
    Request r = get(server.url("/stream"));
    r.on_head = [&](const ResponseHead& head) {
      status = head.status;
      return true;
    };
    r.on_body = [&](std::string_view chunk) {
      received += chunk.size();
      ++chunks;
      return !stop_early;
    };
    auto response = fetch(r);
    EXPECT_EQ(status, 200);
    if (!stop_early) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(received, 300u);
      EXPECT_EQ(response->body, "");
      EXPECT_EQ(response->content_length, std::nullopt);  // chunked
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, ErrorKind::aborted);
      EXPECT_TRUE(response.error().in_body);
      EXPECT_EQ(chunks, 1);
    }
  }
}

TEST(Http, HeadCallbackCanRefuseTheBody) {
  FixtureServer server;
  server.route("/missing", [](const FixtureRequest&) { return FixtureResponse::text("nope", 404); });
  bool body_seen = false;
  Request r = get(server.url("/missing"));
  // Returning false for the 404 ends the transfer as aborted before on_body gets a chunk.
  r.on_head = [](const ResponseHead& head) { return head.status == 200; };
  r.on_body = [&](std::string_view) { return body_seen = true; };
  auto response = fetch(r);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::aborted);
  EXPECT_FALSE(body_seen);
}

TEST(Http, StopTokenEndsAWaitingTransferPromptly) {
  FixtureServer server;
  server.route("/hang", [](const FixtureRequest&) {
    auto r = FixtureResponse::text("late");
    r.delay = 20s;
    return r;
  });
  std::stop_source stop;
  auto start = Clock::now();
  // `pending` is declared after `server` and `stop`, so an early return destroys it first, and the
  // destructor of a std::async future waits for the thread that uses them.
  auto pending = std::async(std::launch::async, [&] { return fetch(get(server.url("/hang")), stop.get_token()); });
  // Gives the transfer time to reach the server and wait there; stopping earlier could test a
  // request that had not begun.
  std::this_thread::sleep_for(200ms);
  stop.request_stop();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  auto response = pending.get();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::cancelled);
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(Http, AsyncFetchCompletesAndHonoursCancellation) {
  using namespace boost::asio::experimental::awaitable_operators;
  FixtureServer server;
  server.route("/ok", [](const FixtureRequest&) { return FixtureResponse::text("fine"); });
  server.route("/hang", [](const FixtureRequest&) {
    auto r = FixtureResponse::text("late");
    r.delay = 20s;
    return r;
  });
  boost::asio::io_context ioc;
  std::atomic<bool> sink_called_late = false;
  auto test = [&]() -> boost::asio::awaitable<std::pair<std::string, bool>> {
    auto ok = co_await fetch_async(get(server.url("/ok")));
    std::string body = ok ? ok->body : ok.error().message;
    // A timer wins the race; the losing fetch is cancelled and must let go of
    // its callbacks before completing.
    bool alive = true;
    Request r = get(server.url("/hang"));
    r.on_body = [&](std::string_view) {
      if (!alive) sink_called_late = true;
      return true;
    };
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 200ms);
    // The || operator cancels the loser and waits for it to finish before it returns. Index 1 of
    // the variant is the timer, and a body callback after `alive` is cleared below would set the
    // flag.
    auto winner = co_await (fetch_async(std::move(r)) || timer.async_wait(boost::asio::use_awaitable));
    alive = false;
    co_return std::pair(body, winner.index() == 1);
  };
  auto start = Clock::now();
  auto future = boost::asio::co_spawn(ioc, test(), boost::asio::use_future);
  std::thread runner([&] { ioc.run_for(10s); });
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  runner.join();
  auto [body, timer_won] = future.get();
  EXPECT_EQ(body, "fine");
  EXPECT_TRUE(timer_won);
  EXPECT_FALSE(sink_called_late);
  EXPECT_LT(Clock::now() - start, 3s);
}

// A session's runtime may go while one of its transfers is still under way:
// the transfer then ends without touching the runtime or its coroutine.
TEST(Http, ARuntimeThatGoesMidTransferIsLeftAlone) {
  FixtureServer server;
  // Declared outside the block below, like `server`, because the route handler writes to it and
  // must not find it gone with the runtime.
  std::atomic<bool> arrived = false;
  server.route("/hang", [&](const FixtureRequest&) {
    arrived = true;
    auto r = FixtureResponse::text("late");
    r.delay = 3s;
    return r;
  });
  {
    runtime::Runtime rt;
    // The coroutine reads its captures through this closure, so `fetching` must outlive the task.
    // Being declared earlier, it is destroyed later, and `rt` last.
    auto fetching = [&]() -> boost::asio::awaitable<void> { (void)co_await fetch_async(get(server.url("/hang"))); };
    runtime::TaskHandle task = runtime::spawn(rt.executor(), fetching());
    // Leaving the block before the request has arrived would not test a transfer under way, so
    // this polls for up to 5 s.
    for (auto until = Clock::now() + 5s; !arrived && Clock::now() < until;) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(arrived);
  }  // the task is cancelled, then the runtime goes
  std::this_thread::sleep_for(500ms);  // where a transfer left behind would end
}

// Each test gets a new certificate, written to a file that a request can name as its trusted
// authority. The process id in the name keeps apart test processes that run side by side.
class HttpTls : public ::testing::Test {
 protected:
  void SetUp() override {
    identity_ = testing::make_test_identity();
    ca_file_ = std::filesystem::temp_directory_path() /
               ("corvane-http-ca-" + std::to_string(::getpid()) + ".pem");
    // The temporary stream closes at the end of the statement, so the file is fully written before
    // a fetch reads it.
    std::ofstream(ca_file_) << identity_.certificate_pem;
  }
  void TearDown() override { std::filesystem::remove(ca_file_); }

  testing::TlsIdentity identity_;
  std::filesystem::path ca_file_;
};

TEST_F(HttpTls, VerifiesThePeer) {
  FixtureServer server({.root = std::nullopt, .tls = identity_});
  server.route("/", [](const FixtureRequest&) { return FixtureResponse::text("secure"); });
  struct Case {
    bool trust;
    bool verify;
    bool ok;
  };
  // The certificate is unknown to the system, so it passes when named as ca_file or when
  // verification is off, and is refused with verification on and no ca_file.
  for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{false, false, true}}) {
    Request r = get(server.url("/"));
    if (c.trust) r.ca_file = ca_file_.string();
    r.verify_tls = c.verify;
    auto response = fetch(r);
    ASSERT_EQ(response.has_value(), c.ok) << "trust " << c.trust << " verify " << c.verify;
    if (c.ok) EXPECT_EQ(response->body, "secure");
    else EXPECT_EQ(response.error().kind, ErrorKind::connect) << response.error().message;
  }
}

TEST_F(HttpTls, ChecksTheHostName) {
  auto elsewhere = testing::make_test_identity({"example.test"});
  // Opening the file truncates it, so this certificate replaces the one from SetUp. With the
  // authority trusted, the name remains the reason to refuse: the certificate is for example.test,
  // the URL says 127.0.0.1.
  std::ofstream(ca_file_) << elsewhere.certificate_pem;
  FixtureServer server({.root = std::nullopt, .tls = elsewhere});
  Request r = get(server.url("/"));
  r.ca_file = ca_file_.string();
  auto response = fetch(r);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::connect);
  EXPECT_NE(response.error().message.find("127.0.0.1"), std::string::npos) << response.error().message;
}

}  // namespace
}  // namespace corvane::http
