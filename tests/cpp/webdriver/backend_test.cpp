// The WebDriver page backend against chromedriver with the local Chromium:
// every page operation on fixture pages, the element and driver failures, a
// driver that dies mid-command, and the end of the session.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "cli/src/native/webdriver/webdriver_backend.hpp"
#include "tests/support/chromedriver.hpp"
#include "tests/support/fixture_server.hpp"

namespace corvane::webdriver {
namespace {

using json::Json;
using testing::FixtureRequest;
using testing::FixtureResponse;

const char* kForm = R"(<!doctype html><title>Form</title>
<input id="name" value="old"><div id="plain">text</div>
<button id="go" onclick="document.title = 'clicked ' + document.querySelector('#name').value">Go</button>)";

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) found.push_back(std::stoi(name));
  }
  return found;
}

class BackendTest : public testing::DriverSessionTest {
 protected:
  void SetUp() override {
    open_session(Json::array({"--headless", "--no-sandbox"}));
    if (!session_open()) return;
    server.route("/form", [](const FixtureRequest&) { return FixtureResponse::html(kForm); });
    server.route("/other", [](const FixtureRequest&) { return FixtureResponse::html("<title>Other</title>"); });
    server.route("/slow", [](const FixtureRequest&) {
      auto page = FixtureResponse::html("<title>Slow</title>");
      page.delay = std::chrono::seconds(10);
      return page;
    });
    backend.emplace(WebDriverClient(driver->port, session));
  }
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return runtime::block_on(rt, std::move(op));
  }

  testing::FixtureServer server;
  std::optional<WebDriverBackend> backend;
};

TEST_F(BackendTest, PageOperations) {
  if (!session_open()) return;
  ASSERT_TRUE(run(backend->navigate(server.url("/form"))));
  EXPECT_EQ(run(backend->get_url()), server.url("/form"));
  EXPECT_EQ(run(backend->get_title()), "Form");
  auto source = run(backend->get_content());
  ASSERT_TRUE(source) << source.error();
  EXPECT_NE(source->find("<div id=\"plain\">text</div>"), std::string::npos) << *source;

  EXPECT_EQ(run(backend->evaluate("return 1+1")).value(), Json(2));
  EXPECT_EQ(run(backend->evaluate("1+1")).value(), Json());  // a function body: no return, no value
  auto thrown = run(backend->evaluate("throw new Error('boom')"));
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().starts_with("WebDriver error (javascript error): ")) << thrown.error();

  ASSERT_TRUE(run(backend->fill("#name", "new")));
  ASSERT_TRUE(run(backend->click("#go")));
  EXPECT_EQ(run(backend->get_title()), "clicked new");

  auto shot = run(backend->screenshot());
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_TRUE(shot->starts_with("iVBORw0KGgo")) << shot->substr(0, 20);  // PNG signature in Base64

  ASSERT_TRUE(run(backend->navigate(server.url("/other"))));
  ASSERT_TRUE(run(backend->back()));
  EXPECT_EQ(run(backend->get_url()), server.url("/form"));
  ASSERT_TRUE(run(backend->forward()));
  EXPECT_EQ(run(backend->get_url()), server.url("/other"));
  ASSERT_TRUE(run(backend->reload()));
  EXPECT_EQ(server.count("/other"), 2u);

  ASSERT_TRUE(run(backend->evaluate("document.cookie = 'sid=v1'; return 0")));
  auto cookies = run(backend->get_cookies());
  ASSERT_TRUE(cookies) << cookies.error();
  ASSERT_TRUE(cookies->is_array() && cookies->size() == 1) << cookies->dump();
  EXPECT_EQ((*cookies)[0]["name"], "sid");
}

TEST_F(BackendTest, ElementAndDriverFailures) {
  if (!session_open()) return;
  ASSERT_TRUE(run(backend->navigate(server.url("/form"))));
  struct Case {
    const char* name;
    Result<void> outcome;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"click on nothing", run(backend->click("#missing")), "No element found by css selector '#missing'"},
      {"fill on nothing", run(backend->fill("#missing", "x")), "No element found by css selector '#missing'"},
      {"fill where the clear is refused", run(backend->fill("#plain", "typed")), "WebDriver error (invalid element state): "},
      {"a refused navigation", run(backend->navigate("not-a-url")), "WebDriver error (invalid argument): "},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.outcome) << c.name;
    EXPECT_TRUE(c.outcome.error().starts_with(c.error_start)) << c.name << ": " << c.outcome.error();
  }
  EXPECT_EQ(run(backend->evaluate("return document.querySelector('#plain').textContent")).value(), Json("text"))
      << "nothing is typed after a refused clear";
}

TEST_F(BackendTest, ADriverThatDiesMidCommandFailsIt) {
  if (!session_open()) return;
  ASSERT_TRUE(run(backend->navigate(server.url("/form"))));
  // The address and title wait behind the navigation, which waits on the page.
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto browsers = children_of(driver->process.pid());
    driver->process.kill_and_wait_group();
    for (pid_t browser : browsers) ::kill(-browser, SIGKILL);  // in a group of its own
  });
  using namespace boost::asio::experimental::awaitable_operators;
  auto [navigated, url, title] =
      run(backend->navigate(server.url("/slow")) && backend->get_url() && backend->get_title());
  killer.join();
  session.clear();  // died with the driver
  ASSERT_FALSE(navigated);
  EXPECT_TRUE(navigated.error().starts_with("Read failed: ")) << navigated.error();
  // The driver may answer these before it dies; what it never does is answer
  // them with nothing.
  for (const auto& [name, text] : {std::pair{"url", url}, std::pair{"title", title}}) {
    if (text) {
      EXPECT_FALSE(text->empty()) << name;
    } else {
      EXPECT_TRUE(text.error().starts_with("Read failed: ")) << name << ": " << text.error();
    }
  }
}

TEST_F(BackendTest, CloseEndsTheSessionOnce) {
  if (!session_open()) return;
  run(backend->close());
  run(backend->close());
  EXPECT_EQ(run(backend->get_url()).error(), "No active WebDriver session");
  // The driver no longer knows the session.
  auto status = run(client->get("/session/" + session + "/url"));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["value"]["error"], "invalid session id");
  session.clear();  // nothing left to end
}

}  // namespace
}  // namespace corvane::webdriver
