#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/src/ca_bundle/ca_bundle.hpp"
#include "cli/src/native/cdp/chrome.hpp"
#include "cli/src/util/http.hpp"
#include "tests/cpp/launch/launch_test_support.hpp"
#include "tests/support/fixture_server.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::ScratchDir;
namespace fs = std::filesystem;

void run(std::vector<std::string> argv) {
  util::SpawnOptions options;
  options.argv = std::move(argv);
  options.stdin_mode = util::Stdio::null;
  options.stdout_mode = util::Stdio::null;
  options.stderr_mode = util::Stdio::null;
  auto child = util::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  auto status = child->wait_for(30s);
  ASSERT_TRUE(status.has_value() && status->has_value() && (*status)->success()) << options.argv[1];
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A test CA and a leaf for 127.0.0.1 that it signed, made with the openssl CLI.
struct TestPki {
  ScratchDir dir;
  TestPki() {
    const auto p = [&](const char* name) { return (dir / name).string(); };
    dir.write("leaf.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                          "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out", p("ca.pem"),
         "-days", "1", "-subj", "/CN=corvane test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"});
    run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("leaf.key"), "-out", p("leaf.csr"), "-subj",
         "/CN=127.0.0.1"});
    run({"openssl", "x509", "-req", "-in", p("leaf.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
         "-CAcreateserial", "-out", p("leaf.pem"), "-days", "1", "-extfile", p("leaf.ext")});
    run({"openssl", "x509", "-in", p("ca.pem"), "-outform", "DER", "-out", p("ca.der")});
  }
};

class CaBundleLoad : public ::testing::Test {
 protected:
  static inline TestPki* pki = nullptr;
  static void SetUpTestSuite() { pki = new TestPki; }
  static void TearDownTestSuite() {
    delete pki;
    pki = nullptr;
  }
  std::string path(const char* name) { return (pki->dir / name).string(); }
};

TEST_F(CaBundleLoad, SortsDeduplicatesAndFingerprintsTheSet) {
  const std::string ca = read(path("ca.pem")), leaf = read(path("leaf.pem")), key = read(path("ca.key"));
  pki->dir.write("twice.pem", ca + ca);
  pki->dir.write("ab.pem", ca + key + leaf);
  pki->dir.write("ba.pem", leaf + ca);
  auto twice = ca_bundle::load(path("twice.pem"));
  ASSERT_TRUE(twice.has_value()) << twice.error();
  EXPECT_EQ(twice->certificates.size(), 1u);
  auto ab = ca_bundle::load(path("ab.pem"));
  auto ba = ca_bundle::load(path("ba.pem"));
  ASSERT_TRUE(ab.has_value() && ba.has_value());
  EXPECT_EQ(ab->certificates.size(), 2u);
  EXPECT_EQ(ab->fingerprint, ba->fingerprint);
  EXPECT_NE(ab->fingerprint, twice->fingerprint);
  EXPECT_TRUE(std::is_sorted(ab->certificates.begin(), ab->certificates.end()));
  auto der = ca_bundle::load(path("ca.der"));
  ASSERT_TRUE(der.has_value()) << der.error();
  EXPECT_EQ(der->fingerprint, twice->fingerprint);
}

TEST_F(CaBundleLoad, RefusesWhatHoldsNoCertificate) {
  pki->dir.write("empty.pem", "");
  for (const char* name : {"ca.key", "empty.pem"}) {
    auto loaded = ca_bundle::load(path(name));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(loaded.error().starts_with("'" + path(name) + "' holds no PEM certificate and is not a DER certificate: "))
        << loaded.error();
  }
  auto missing = ca_bundle::load(path("missing.pem"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Failed to read CA certificate '" + path("missing.pem") + "': No such file or directory");
}

// A page served with the test CA's leaf loads only in a browser that trusts the CA.
TEST(IsolatedCaTrust, OnlyTheBrowserLaunchedWithTheBundleTrustsTheServer) {
  TestPki pki;
  testing::TlsIdentity identity{read(pki.dir / "leaf.pem"), read(pki.dir / "leaf.key")};
  testing::FixtureServer server(testing::FixtureServer::Options{std::nullopt, identity});
  server.route("/page", [](const auto&) {
    return testing::FixtureResponse::html("<title>trusted</title>");
  });
  auto bundle = ca_bundle::load((pki.dir / "ca.pem").string());
  ASSERT_TRUE(bundle.has_value()) << bundle.error();

  std::string nss_dir;
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "with the bundle" : "without");
    cdp::LaunchOptions options;
    options.args = testing::test_browser_args();
    if (trusted) {
      auto home = cdp::prepare_nss_home(*bundle);
      ASSERT_TRUE(home.has_value()) << home.error();
      nss_dir = (*home)->path.string();
      EXPECT_TRUE(fs::exists((*home)->path / ".pki/nssdb/cert9.db"));
      options.nss_home = std::move(*home);
    }
    auto chrome = cdp::launch_chrome(options);
    ASSERT_TRUE(chrome.has_value()) << chrome.error();
    options.nss_home.reset();

    const auto devtools = "http://127.0.0.1:" + chrome->ws_url().substr(std::string("ws://127.0.0.1:").size());
    const auto base = devtools.substr(0, devtools.find("/devtools"));
    http::Request open;
    open.method = "PUT";
    open.url = base + "/json/new?" + server.url("/page");
    open.timeout = 10s;
    auto opened = http::fetch(open);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;

    // The title tells the page from the certificate error page.
    std::string title;
    testing::eventually([&] {
      http::Request list;
      list.url = base + "/json/list";
      list.timeout = 5s;
      auto listed = http::fetch(list);
      if (!listed) return false;
      for (const auto& target : nlohmann::json::parse(listed->body, nullptr, false))
        if (target.is_object() && target.value("url", "").find("/page") != std::string::npos)
          title = target.value("title", "");
      return title == "trusted" || title == "Privacy error";
    }, 15s);
    EXPECT_EQ(title, trusted ? "trusted" : "Privacy error");
    EXPECT_EQ(server.count("/page") > 0, trusted);
  }
  // The trust store went with the browser, its last holder.
  EXPECT_FALSE(fs::exists(nss_dir));
}

}  // namespace
}  // namespace corvane
