// The exchange over a session's control socket: the host's side of one
// client (its request read whole within its deadline, a heartbeat once it is
// taken and while it waits, its answer written within its own deadline, a
// client past either cut off), the client's side (heartbeats skipped, a
// silent host given up on, whether the host took the command), the limits
// and the start settings a running host refuses to change.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "cli/src/cli/client_exchange.hpp"
#include "cli/src/cli/host_link.hpp"
#include "cli/src/cli/protocol.hpp"
#include "cli/src/cli/start_settings.hpp"
#include "tests/support/time_scale.hpp"

namespace corvane::cli {
namespace {

using namespace std::chrono_literals;
using Clock = ClientLink::Clock;
using Stage = ClientLink::Stage;
using Json = nlohmann::json;

// Runs both sides of the exchange over Unix socket pairs inside the test process. The host-side
// tests move one end into a ClientLink, act from the other end, then check the link's stage, its
// next due time and what the client can read; deadlines are reached by passing computed time
// points to tick, so no test of them sleeps. The client-side tests call exchange() against a
// scripted peer on its own thread, or an end already closed, and there the time is real. The last
// test compares start settings with those of a host and needs no socket.
struct Pair {
  util::UniqueFd host, client;
};

// Only the first descriptor, the host's end, is made non-blocking. The client's end stays
// blocking, so the helpers that look at it pass MSG_DONTWAIT for each call.
Pair socket_pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return {util::UniqueFd(fds[0]), util::UniqueFd(fds[1])};
}

// One send may take only part of the text, so the sent part is cut off and the rest tried again;
// an empty text sends nothing. MSG_NOSIGNAL turns a closed peer into a failed call, where SIGPIPE
// would end the whole test program. The ASSERT returns from this helper only, so the calling test
// goes on after a failure.
void send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// What the peer can read now, without waiting.
std::string readable(int fd) {
  std::string got;
  char buffer[65536];
  // The loop stops on 0 (the peer has ended) as on -1 (nothing there now), and both return what
  // was gathered. A test that must tell them apart calls ended() afterwards.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0;) got.append(buffer, n);
  return got;
}

// The peer's socket has reached its end (after what it holds).
bool ended(int fd) {
  char byte;
  // An open socket with nothing to read gives -1, which counts as not ended. A byte still held
  // also gives false and is consumed by this call, so the tests drain the socket with readable()
  // first.
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

ExchangeLimits limits() {
  // The times asserted below follow from these numbers: a request has 100 ms, an answer 200 ms
  // plus 50 ms for each MiB begun, and heartbeats are 10 ms apart. The silence limit is left at
  // its default.
  return parse_exchange_limits("request_ms=100,answer_ms=200,answer_ms_per_mib=50,heartbeat_ms=10");
}

TEST(ExchangeLimits, TheTestSettingReplacesTheItemsItReads) {
  // Expected values for items not given come from a default-constructed object, so changing a
  // default does not break the table.
  const ExchangeLimits defaults;
  struct Case {
    std::string text;
    std::uint64_t request_ms, answer_ms, heartbeat_ms, silence_ms;
  } cases[] = {
      {"", defaults.request_ms, defaults.answer_ms, defaults.heartbeat_ms, defaults.silence_ms},
      {"request_ms=300,silence_ms=700", 300, defaults.answer_ms, defaults.heartbeat_ms, 700},
      {"answer_ms=5,heartbeat_ms=20,nonsense,answer_ms=x,=4,request_ms=-1", defaults.request_ms, 5, 20,
       defaults.silence_ms},
  };
  // In the last row the word without '=', the value that is no number, the empty name and the
  // negative number are passed over one by one. The later "answer_ms=x" does not undo the earlier
  // "answer_ms=5", so 5 is expected.
  for (const auto& c : cases) {
    const auto read = parse_exchange_limits(c.text);
    EXPECT_EQ(read.request_ms, c.request_ms) << c.text;
    EXPECT_EQ(read.answer_ms, c.answer_ms) << c.text;
    EXPECT_EQ(read.heartbeat_ms, c.heartbeat_ms) << c.text;
    EXPECT_EQ(read.silence_ms, c.silence_ms) << c.text;
  }
}

TEST(ExchangeLimits, AnAnswerGetsMoreTimeForEveryMebibyteBegun) {
  const auto read = limits();
  EXPECT_EQ(read.answer_deadline_ms(0), 200u);
  EXPECT_EQ(read.answer_deadline_ms(1), 250u);
  EXPECT_EQ(read.answer_deadline_ms(1u << 20), 250u);
  // One byte past 3 MiB begins a fourth: 200 + 4 * 50 = 400. Exactly 1 MiB still counts as one,
  // hence 250 above for both 1 byte and 1 MiB.
  EXPECT_EQ(read.answer_deadline_ms((3u << 20) + 1), 400u);
}

TEST(ClientLink, ARequestSentInPiecesIsReadWhole) {
  auto [host, client] = socket_pair();
  ClientLink link(std::move(host), limits(), Clock::now());
  send_all(client.get(), R"({"command":)");
  // The monostate means that no full line has come yet; the caller is to read again when more
  // bytes arrive.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(link.read()));
  send_all(client.get(), "{}}\nleft over");
  auto read = link.read();
  ASSERT_TRUE(std::holds_alternative<ClientLink::Request>(read));
  // The request is the text before the line feed, joined from both pieces. The line feed and what
  // follows it are left out.
  EXPECT_EQ(std::get<ClientLink::Request>(read).line, R"({"command":{}})");
}

TEST(ClientLink, ARequestThatEndsWithoutItsLineIsRefused) {
  auto [host, client] = socket_pair();
  ClientLink link(std::move(host), limits(), Clock::now());
  send_all(client.get(), R"({"command":{}})");
  ::shutdown(client.get(), SHUT_WR);
  // The shutdown ended only the client's sending side, so the link meets the end of the stream
  // after valid JSON. The line feed is what completes a request, not the closing brace, and the
  // client can still receive.
  auto read = link.read();
  ASSERT_TRUE(std::holds_alternative<ClientLink::Refusal>(read));
  EXPECT_EQ(std::get<ClientLink::Refusal>(read).reason, "Invalid command request: no complete line");
}

TEST(ClientLink, ARequestStillComingAtItsDeadlineIsRefusedAndTheRefusalWritten) {
  auto [host, client] = socket_pair();
  const auto start = Clock::now();
  ClientLink link(std::move(host), limits(), start);
  send_all(client.get(), "{");
  (void)link.read();
  // The deadline counts from the time given to the constructor. The byte just read has not moved
  // it, so a client cannot stay longer by sending slowly.
  EXPECT_EQ(link.due(), start + 100ms);
  EXPECT_FALSE(link.tick(start + 99ms));
  // The deadline itself is already too late: 99 ms yields nothing, 100 ms yields the refusal.
  auto refused = link.tick(start + 100ms);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, "Invalid command request: no complete line within 100 ms");
  // tick only hands back the reason; the text for the client is written by this separate call. It
  // is short enough for the socket to take at once, so the stage is done without a call to
  // write().
  link.answer(R"({"success":false})", start + 100ms);
  EXPECT_EQ(link.stage(), Stage::done);
  EXPECT_EQ(readable(client.get()), "{\"success\":false}\n");
  EXPECT_TRUE(ended(client.get()));
}

TEST(ClientLink, AWaitingClientGetsAHeartbeatAtOnceAndEachPeriodAndABareCommandNone) {
  for (bool heartbeats : {true, false}) {
    auto [host, client] = socket_pair();
    const auto start = Clock::now();
    ClientLink link(std::move(host), limits(), start);
    link.wait(heartbeats, start);
    // With no events asked for, poll still reports a hang-up, which is all that matters from a
    // client that is waiting.
    EXPECT_EQ(link.events(), 0);
    EXPECT_EQ(readable(client.get()), heartbeats ? " " : "");  // the word that the command was taken
    for (auto at : {start + 10ms, start + 20ms, start + 25ms}) EXPECT_FALSE(link.tick(at));
    // The ticks at 10 and 20 ms each wrote a space and the one at 25 ms wrote none, as the next is
    // due at 30 ms. Without heartbeats there is nothing to wake up for, so the due time is the
    // maximum.
    EXPECT_EQ(readable(client.get()), heartbeats ? "  " : "");
    EXPECT_EQ(link.due(), heartbeats ? start + 30ms : Clock::time_point::max());
    link.answer("{}", start + 25ms);
    EXPECT_EQ(readable(client.get()), "{}\n");
  }
}

TEST(ClientLink, AnAnswerLargerThanTheSocketTakesIsWrittenAsThePeerReads) {
  auto [host, client] = socket_pair();
  const auto start = Clock::now();
  ClientLink link(std::move(host), limits(), start);
  link.wait(true, start);
  // Far more than the socket is expected to buffer, so that answer() stops partway and the link
  // stays in its writing stage.
  const std::string answer(8u << 20, 'x');
  link.answer(answer, start);
  EXPECT_EQ(link.stage(), Stage::writing);
  EXPECT_EQ(link.events(), POLLOUT);
  EXPECT_EQ(link.due(), start + 200ms + 9 * 50ms);  // the line feed begins a ninth MiB
  std::string got;
  // Each round makes room by reading before it writes. If the client's end were not drained,
  // write() could make no progress and the loop would never end.
  while (link.stage() == Stage::writing) {
    got += readable(client.get());
    link.write();
  }
  // The last write may have added bytes after the last read of the loop.
  got += readable(client.get());
  EXPECT_EQ(got, " " + answer + "\n");  // the heartbeat of the command taken, then the answer
}

TEST(ClientLink, AnAnswerThePeerDoesNotReadIsDroppedAtItsDeadline) {
  auto [host, client] = socket_pair();
  const auto start = Clock::now();
  ClientLink link(std::move(host), limits(), start);
  link.answer(std::string(4u << 20, 'x'), start);
  ASSERT_EQ(link.stage(), Stage::writing);
  // 4 MiB plus the line feed begins a fifth MiB, so the deadline is 200 + 5 * 50 = 450 ms. At 449
  // ms the answer is still being written.
  EXPECT_FALSE(link.tick(start + 449ms));
  EXPECT_EQ(link.stage(), Stage::writing);
  (void)link.tick(start + 450ms);
  EXPECT_EQ(link.stage(), Stage::done);
  // What the socket had already taken remains readable after the cut, so the client sees a
  // shortened answer and then the end.
  const std::string got = readable(client.get());
  EXPECT_LT(got.size(), 4u << 20);
  EXPECT_TRUE(ended(client.get()));
}

TEST(ClientLink, AClientThatHungUpWhileWaitingGetsNoAnswer) {
  auto [host, client] = socket_pair();
  ClientLink link(std::move(host), limits(), Clock::now());
  link.wait(true, Clock::now());
  client.reset();
  link.hang_up();
  EXPECT_EQ(link.stage(), Stage::done);
  EXPECT_TRUE(link.hung_up());  // its command is the host's to drop
  // An answer that is ready only after the hang-up must leave the link done and not put it back
  // into writing.
  link.answer("{}", Clock::now());
  EXPECT_EQ(link.stage(), Stage::done);
}

// Only a client that waits for its answer hangs up on a command; a heartbeat
// that finds the client gone tells it as the socket's hang-up does.
TEST(ClientLink, AHangUpIsTheCommandsOnlyWhileItWaits) {
  struct Case {
    std::string name;
    // Brings a fresh link to the stage under test. The lambdas capture nothing, which lets them
    // convert to this plain function pointer.
    void (*before)(ClientLink&);
    bool hung_up;
  } cases[] = {
      {"reading", [](ClientLink&) {}, false},
      {"waiting", [](ClientLink& link) { link.wait(false, Clock::now()); }, true},
      {"writing", [](ClientLink& link) { link.answer(std::string(4u << 20, 'x'), Clock::now()); }, false},
  };
  for (const auto& c : cases) {
    auto [host, client] = socket_pair();
    ClientLink link(std::move(host), limits(), Clock::now());
    c.before(link);
    client.reset();
    link.hang_up();
    EXPECT_EQ(link.hung_up(), c.hung_up) << c.name;
  }
  // Here hang_up() is not called. The first heartbeat went out while the client was open; the one
  // due at 10 ms meets a closed socket, and that alone must set both the stage and the flag.
  auto [host, client] = socket_pair();
  const auto start = Clock::now();
  ClientLink link(std::move(host), limits(), start);
  link.wait(true, start);
  client.reset();
  (void)link.tick(start + 10ms);
  EXPECT_EQ(link.stage(), Stage::done);
  EXPECT_TRUE(link.hung_up());
}

// Idle: nothing of a request has come, read or not yet read.
TEST(ClientLink, AClientIsIdleUntilAnyOfItsRequestComes) {
  struct Case {
    std::string name;
    std::string sent;
    bool read, idle;
  } cases[] = {
      {"nothing sent", "", false, true},
      {"sent, not yet read", "{", false, false},
      {"part read", "{\"command\":", true, false},
      {"whole, taken", "{}\n", true, false},
  };
  for (const auto& c : cases) {
    auto [host, client] = socket_pair();
    ClientLink link(std::move(host), limits(), Clock::now());
    send_all(client.get(), c.sent);
    // Rows that do not ask for a read leave their bytes in the socket, so idle() has to notice
    // them there. Only a whole request moves the link on to waiting; the part-read row stays where
    // it was.
    if (c.read && std::holds_alternative<ClientLink::Request>(link.read())) link.wait(true, Clock::now());
    EXPECT_EQ(link.idle(), c.idle) << c.name;
  }
}

// A host on the other end of a socket pair: `script` gets its descriptor and
// a flag set once the client's exchange has returned.
template <class Script>
std::expected<std::string, ExchangeFailure> exchange_with(Script script, std::chrono::milliseconds silence) {
  auto [host, client] = socket_pair();
  // Written by the calling thread and polled by the script in the peer thread, hence atomic.
  std::atomic<bool> returned = false;
  // The descriptor is moved into the thread's function and closes with it. A script that returns
  // therefore ends the connection, while one that loops on the flag keeps it open and silent.
  std::thread peer([&, fd = std::move(host)] {
    // The host's end of the pair is non-blocking; this peer waits for bytes.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    std::string request;
    // Reading single bytes stops exactly at the line feed, so the script starts once the whole
    // request has come.
    char byte;
    while (::recv(fd.get(), &byte, 1, 0) == 1 && byte != '\n') request += byte;
    EXPECT_EQ(request, R"({"command":{}})");
    script(fd.get(), returned);
  });
  auto answer = exchange(client.get(), R"({"command":{}})", silence);
  // Must come before the join: scripts that wait for the flag would otherwise never return.
  returned = true;
  peer.join();
  return answer;
}

TEST(ClientExchange, HeartbeatsKeepAClientWaitingPastTheSilenceLimitAndAreNotPartOfTheAnswer) {
  const auto silence = testing::scaled(500ms);
  auto answer = exchange_with(
      [&](int fd, const std::atomic<bool>&) {
        // Six pauses of a fifth of the limit add up to 1.2 times the limit: unscaled, 600 ms
        // against 500 ms. Each gap is only 100 ms, so the client gives up here if heartbeats fail
        // to restart its count.
        for (int beat = 0; beat < 6; ++beat) {
          std::this_thread::sleep_for(silence / 5);
          send_all(fd, " ");
        }
        send_all(fd, "{\"success\":true}\n");
      },
      silence);
  ASSERT_TRUE(answer) << static_cast<int>(answer.error().kind);
  EXPECT_EQ(*answer, "{\"success\":true}");
}

TEST(ClientExchange, AHostThatSendsNothingIsGivenUpOnAndOneThatEndsIsReportedSo) {
  // The script holds its end open until the client has returned; closing earlier would be reported
  // as ended and not as silent.
  auto silent = exchange_with(
      [](int, const std::atomic<bool>& returned) {
        while (!returned) std::this_thread::sleep_for(5ms);
      },
      50ms);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind, ExchangeFailure::Kind::silent);
  // The limit is long here so that the end of the stream, and not the silence, decides the result.
  auto cut = exchange_with([](int fd, const std::atomic<bool>&) { send_all(fd, "  {\"succ"); }, testing::scaled(5s));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, ExchangeFailure::Kind::ended);
}

// Whether the host took the command: its first heartbeat says so.
TEST(ClientExchange, AFailureTellsWhetherTheHostHadTakenTheCommand) {
  struct Case {
    std::string name;
    std::string sent;  // before the host goes silent or ends
    bool ends;
    ExchangeFailure::Kind kind;
    bool taken;
  } cases[] = {
      {"silent at once", "", false, ExchangeFailure::Kind::silent, false},
      {"silent after a heartbeat", " ", false, ExchangeFailure::Kind::silent, true},
      {"ended at once", "", true, ExchangeFailure::Kind::ended, false},
      {"ended after heartbeats", "  ", true, ExchangeFailure::Kind::ended, true},
      {"ended mid-answer after a heartbeat", " {\"succ", true, ExchangeFailure::Kind::ended, true},
  };
  // Rows that end get the long limit and rows that go silent a short one, so each failure comes
  // from the cause it names.
  for (const auto& c : cases) {
    auto failed = exchange_with(
        [&](int fd, const std::atomic<bool>& returned) {
          send_all(fd, c.sent);
          while (!c.ends && !returned) std::this_thread::sleep_for(5ms);
        },
        c.ends ? testing::scaled(5s) : 100ms);
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error().kind, c.kind) << c.name;
    EXPECT_EQ(failed.error().taken, c.taken) << c.name;
  }
}

// A host that refused the connection at once and closed it: its answer is
// read although the request found no one to take it.
TEST(ClientExchange, TheAnswerOfAHostThatClosedBeforeTheRequestIsRead) {
  for (bool answered : {true, false}) {
    auto [host, client] = socket_pair();
    if (answered) send_all(host.get(), "{\"error\":\"busy\",\"success\":false}\n");
    // The host's end is closed before exchange() starts, so sending the request must fail in both
    // rounds. Bytes sent earlier stay readable at the client's end.
    host.reset();
    auto answer = exchange(client.get(), R"({"command":{}})", testing::scaled(5s));
    if (answered) {
      ASSERT_TRUE(answer) << static_cast<int>(answer.error().kind);
      EXPECT_EQ(*answer, "{\"error\":\"busy\",\"success\":false}");
    } else {
      ASSERT_FALSE(answer);
      // With no answer to read, the failure reported is that of the send with its error code, not
      // an ended connection.
      EXPECT_EQ(answer.error().kind, ExchangeFailure::Kind::send);
      EXPECT_EQ(answer.error().error, EPIPE);
    }
  }
}

TEST(StartSettings, AGivenValueOtherThanTheHostsIsRefusedWithWhatToDo) {
  const StartSettings host({{"CORVANE_ALLOWED_DOMAINS", "a.test, B.test"}, {"CORVANE_PROXY_PASSWORD", "hunter2"}},
                           "chrome");
  // The accepted domain list shows how lists compare: order, case, blanks, empty items and repeats
  // do not count, so both sides come to a.test and b.test. A name the host does not compare is
  // passed over. A setting given empty is still given, and is refused where an absent one is
  // taken.
  struct Case {
    Json settings;
    Json engine;  // null: not given
    std::vector<std::string> named;  // empty: taken
  } cases[] = {
      {Json::object(), nullptr, {}},
      {{{"CORVANE_ALLOWED_DOMAINS", " b.test,a.test,,A.TEST "}}, "chrome", {}},
      {{{"CORVANE_PROXY_PASSWORD", "hunter2"}, {"CORVANE_SOMETHING_ELSE", "x"}}, nullptr, {}},
      {{{"CORVANE_ALLOWED_DOMAINS", "c.test"}},
       nullptr,
       {"CORVANE_ALLOWED_DOMAINS is \"a.test, B.test\" in the host and \"c.test\" here "
        "(`corvane launch --allowed-domains <hosts>` sets it)",
        "Give the setting through the command named, or end the host with `kill 42`"}},
      {{{"CORVANE_ALLOWED_DOMAINS", ""}}, nullptr, {"and \"\" here"}},
      {{{"CORVANE_HEADED", "1"}, {"CORVANE_DEFAULT_TIMEOUT", "5000"}},
       nullptr,
       {"CORVANE_HEADED is unset in the host and \"1\" here (`corvane launch --headed` sets it); "
        "CORVANE_DEFAULT_TIMEOUT is unset in the host and \"5000\" here."}},
      {{{"CORVANE_PROXY_PASSWORD", "swordfish"}}, nullptr,
       {"CORVANE_PROXY_PASSWORD is set in the host and set to another value here"}},
      {Json::object(), "lightpanda",
       {"--engine is \"chrome\" in the host and \"lightpanda\" here. End the host with `kill 42` (the session's "
        "browser, routes, allowed domains and credentials end with it) and run the command again."}},
  };
  for (const auto& c : cases) {
    Json request = {{"command", Json::object()}, {"settings", c.settings}};
    // A null engine leaves the key out of the request altogether, which stands for a command that
    // did not name one.
    if (!c.engine.is_null()) request["engine"] = c.engine;
    auto refused = host.refusal(request, "work", 42);
    SCOPED_TRACE(request.dump());
    if (c.named.empty()) {
      // The streamed text is evaluated only when the check fails, so an empty result is not
      // dereferenced.
      EXPECT_FALSE(refused) << *refused;
      continue;
    }
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->starts_with("The host of session 'work' (pid 42) keeps the settings it started with and "
                                     "does not read them again: "))
        << *refused;
    // Pieces are looked for anywhere in the message. The row with two settings also fixes their
    // order: CORVANE_HEADED comes first although the JSON object keeps its keys sorted, so the
    // order does not come from the request.
    for (const auto& part : c.named) EXPECT_NE(refused->find(part), std::string::npos) << *refused;
    // Neither the host's password nor the one given may appear in a refusal; the message says only
    // that the values differ.
    EXPECT_EQ(refused->find("hunter2"), std::string::npos);
    EXPECT_EQ(refused->find("swordfish"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane::cli
