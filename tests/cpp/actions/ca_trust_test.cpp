// The session's CA trust: resolving it from launch keys, copying it into the
// options, the launches that can carry it, and a launched Chromium that
// trusts it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "cli/src/native/actions/launch/ca_trust.hpp"
#include "cli/src/native/browser/browser_manager.hpp"
#include "cli/src/native/cdp/chrome.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "tests/support/fixture_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/chromium_args.hpp"

namespace corvane::actions {
namespace {

using json::Json;

// Converts the first certificate in the PEM text to DER bytes. The text must hold a certificate.
// With a null output pointer i2d_X509 allocates the buffer itself, so the bytes are copied out
// before OPENSSL_free releases it.
std::string der_of(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  unsigned char* out = nullptr;
  const int size = i2d_X509(cert.get(), &out);
  std::string der(reinterpret_cast<char*>(out), size_t(size));
  OPENSSL_free(out);
  return der;
}

class CaTrustTest : public ::testing::Test {
 protected:
  // Leaving out the second argument stands for a session that has no trust yet.
  Result<std::optional<EffectiveCaCert>> resolve(Json command, const std::optional<EffectiveCaCert>& current = {}) {
    return resolve_effective_ca_cert(command, current);
  }

  testing::ScratchDir dir;
  // Two unrelated identities, so that tests can build bundles that differ in content or only in
  // order.
  testing::TlsIdentity first = testing::make_test_identity({"first.test"});
  testing::TlsIdentity second = testing::make_test_identity({"second.test"});
};

TEST_F(CaTrustTest, LoadsFilesIntoTheSessionTrust) {
  // Holds the first certificate, a private key, the second certificate and the first one again:
  // four blocks, of which two distinct certificates must remain.
  const auto ab = dir.write("ab.pem", first.certificate_pem + second.private_key_pem + second.certificate_pem +
                                          first.certificate_pem);
  const auto ba = dir.write("ba.pem", second.certificate_pem + first.certificate_pem);
  const auto der = dir.write("one.der", der_of(first.certificate_pem));

  auto loaded = resolve({{"caCert", ab.string()}, {"clearCaCert", false}});
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((*loaded)->path, ab.string());
  EXPECT_EQ((*loaded)->bundle.certificates.size(), 2u);  // the duplicate and the key are dropped

  // The same certificates in another order: the first path stays.
  auto again = resolve({{"caCert", ba.string()}}, *loaded);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->path, ab.string());
  // The two files list the certificates in opposite order, so equal fingerprints show that file
  // order has no influence.
  EXPECT_EQ((*again)->bundle.fingerprint, (*loaded)->bundle.fingerprint);

  // Another bundle replaces the trust.
  auto other = resolve({{"caCert", der.string()}}, *loaded);
  ASSERT_TRUE(other && *other) << (other ? "" : other.error());
  EXPECT_EQ((*other)->path, der.string());
  // The bundle stores certificates as DER, so a file that is already DER must come back byte for
  // byte.
  EXPECT_EQ((*other)->bundle.certificates, std::vector<std::string>{der_of(first.certificate_pem)});

  // No key keeps the trust; clearCaCert drops it; a wrongly typed key counts as absent.
  auto kept = resolve({{"caCert", 5}, {"clearCaCert", "yes"}}, *loaded);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->path, ab.string());
  // Success and absence are separate here: the outer result holds a value, and the optional inside
  // it is empty.
  auto cleared = resolve({{"clearCaCert", true}}, *loaded);
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(*cleared);
}

TEST_F(CaTrustTest, RefusesBadFilesAndContradictions) {
  const auto key_only = dir.write("key.pem", first.private_key_pem);
  const auto empty = dir.write("empty.pem", "");
  const auto missing = dir / "missing.pem";

  // The key file would be refused on its own with a different message, so this also shows that the
  // contradiction is reported ahead of the file's content.
  auto both = resolve({{"caCert", key_only.string()}, {"clearCaCert", true}});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "Cannot use --ca-cert with --no-ca-cert");

  // Both files can be read but hold no certificate, one having only a key and the other nothing.
  // The text after the colon is left open, and only the part before it is compared.
  for (const auto& path : {key_only, empty}) {
    auto refused = resolve({{"caCert", path.string()}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("'" + path.string() + "' holds no PEM certificate and is not a DER certificate: "))
        << refused.error();
  }
  // A file that cannot be read gets a message of its own, distinct from that for a file with the
  // wrong content.
  auto unread = resolve({{"caCert", missing.string()}});
  ASSERT_FALSE(unread);
  EXPECT_TRUE(unread.error().starts_with("Failed to read CA certificate '" + missing.string() + "': ")) << unread.error();
}

TEST_F(CaTrustTest, ApplyCopiesOrClears) {
  auto trust = resolve({{"caCert", dir.write("a.pem", first.certificate_pem).string()}});
  ASSERT_TRUE(trust && *trust);
  cdp::LaunchOptions options;
  apply_effective_ca_cert(options, *trust);
  EXPECT_EQ(options.ca_cert, (*trust)->path);
  ASSERT_TRUE(options.ca_bundle);
  EXPECT_EQ(options.ca_bundle->fingerprint, (*trust)->bundle.fingerprint);
  // The same options are used again on purpose: an empty trust must erase the path and the bundle
  // that the first call put there.
  apply_effective_ca_cert(options, std::nullopt);
  EXPECT_FALSE(options.ca_cert);
  EXPECT_FALSE(options.ca_bundle);
}

TEST(CaTrustLaunchMode, RefusesWhatCannotCarryTheTrust) {
  // One launch configuration. The change is applied to options that already carry a CA path, and
  // an empty error means that the launch is accepted.
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(cdp::LaunchOptions&);
    std::optional<std::string> engine;
    bool external;
    std::optional<std::string> error;
  };
  // The first row drops the trust and passes even with an external Lightpanda, so the restrictions
  // hold only while a CA is set. CHROME passes because the engine name is compared without regard
  // to case. A storage-state file alone is accepted, but not together with extensions.
  const std::vector<Case> cases = {
      {"no trust, external", [](auto& o) { o.ca_cert.reset(); }, "lightpanda", true, std::nullopt},
      {"local Chrome", [](auto&) {}, std::nullopt, false, std::nullopt},
      {"engine named in capitals", [](auto&) {}, "CHROME", false, std::nullopt},
      {"with a storage-state file", [](auto& o) { o.storage_state = "s.json"; }, "chrome", false, std::nullopt},
      {"external", [](auto&) {}, std::nullopt, true,
       "CA trust is active for this session and requires a locally launched Chromium browser on Linux. Pass "
       "--no-ca-cert to clear it before using CDP, auto-connect, or a provider."},
      {"Lightpanda", [](auto&) {}, "lightpanda", false, "--ca-cert is supported only with the Chrome engine on Linux"},
      {"ignoring HTTPS errors", [](auto& o) { o.ignore_https_errors = true; }, std::nullopt, false,
       "--ca-cert cannot be combined with --ignore-https-errors"},
      {"a profile", [](auto& o) { o.profile = "Work"; }, std::nullopt, false,
       "--ca-cert cannot be combined with a Chrome profile because isolated CA trust changes the profile's NSS "
       "environment"},
      {"storage state with extensions", [](auto& o) {
         o.storage_state = "s.json";
         o.extensions = std::vector<std::string>{"/ext"};
       },
       std::nullopt, false, "Cannot use storage_state with extensions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cdp::LaunchOptions options;
    // Only the path is set, without a loaded bundle; the accepted rows show that the check does
    // not need one.
    options.ca_cert = "/ca.pem";
    c.change(options);
    auto result = validate_ca_cert_launch_mode(options, c.engine, c.external);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
  }
}

// A launched Chromium trusts the session's CA through its NSS home and loads
// a page the CA signed; without the trust the same page is refused.
TEST_F(CaTrustTest, LaunchedChromiumTrustsTheCa) {
  // The name must match the host of the server's URL. The same certificate serves the page and is
  // later loaded as the CA.
  const auto identity = testing::make_test_identity({"127.0.0.1"});
  testing::FixtureServer server({.tls = identity});
  server.route("/", [](const testing::FixtureRequest&) {
    return testing::FixtureResponse::html("<title>trusted</title>");
  });
  auto trust = resolve({{"caCert", dir.write("ca.pem", identity.certificate_pem).string()}});
  ASSERT_TRUE(trust && *trust);

  runtime::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  // Opens the page in a new browser and returns its title, or the first error met. The two calls
  // differ only in the trust, so a different outcome can be put down to it.
  auto open = [&](bool trusted) -> Result<std::string> {
    cdp::LaunchOptions options;
    options.executable_path = "/usr/bin/chromium";
    options.args = corvane::testing::kChromiumTestArgs;
    if (trusted) {
      apply_effective_ca_cert(options, *trust);
      // Runs after the trust was copied in, because without a CA path in the options there would
      // be nothing to refuse.
      if (auto valid = validate_ca_cert_launch_mode(options, "chrome", false); !valid) return fail(valid.error());
      // The NSS home has to exist before the launch, since the browser is pointed to it through
      // the options.
      auto home = cdp::prepare_nss_home((*trust)->bundle);
      if (!home) return fail(home.error());
      options.nss_home = *home;
    }
    auto manager = runtime::block_on(rt, browser::BrowserManager::launch(rt, options, "chrome"));
    if (!manager) return fail(manager.error());
    auto navigated = runtime::block_on(rt, manager->navigate(server.url("/"), browser::WaitUntil::Load));
    // Starts out as the navigation's error and is replaced only if the page loaded. Keeping the
    // outcome in a variable lets both paths reach the close below.
    Result<std::string> title = fail(navigated ? std::string() : navigated.error());
    if (navigated) {
      auto value = runtime::block_on(rt, manager->evaluate("document.title"));
      // dump() gives JSON text, in which a string keeps its quotes, so the check on the title
      // searches instead of comparing.
      title = value ? Result<std::string>(value->dump()) : fail(value.error());
    }
    runtime::block_on(rt, manager->close_with_timeout(std::chrono::milliseconds(5000)));
    return title;
  };
  auto trusted = open(true);
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_NE(trusted->find("trusted"), std::string::npos) << *trusted;
  auto untrusted = open(false);
  ASSERT_FALSE(untrusted) << *untrusted;
  // Asking for a certificate error rules out a failure for another reason, such as a server that
  // cannot be reached.
  EXPECT_NE(untrusted.error().find("ERR_CERT"), std::string::npos) << untrusted.error();
}

}  // namespace
}  // namespace corvane::actions
