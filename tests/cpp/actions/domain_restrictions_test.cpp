// The launch inputs refused while allowed domains are in force.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/src/native/actions/launch/domain_restrictions.hpp"

namespace corvane::actions {
namespace {

using json::Json;
using Strings = std::vector<std::string>;

TEST(DomainRestrictions, AllowedDomainsKey) {
  struct Case {
    Json command;
    // No value means that the key is absent. An empty list means that the key was given but named
    // no usable domain.
    std::optional<Strings> expected;
  };
  // In the array, the number 4 and the empty text are skipped while the other entries survive, and
  // lower-casing reaches beyond ASCII, as ÄB.test becomes äb.test. A value of the wrong type, such
  // as 7 or null, yields an empty list and not "absent".
  const std::vector<Case> cases = {
      {Json::object(), std::nullopt},
      {Json{{"allowedDomains", "  Example.COM , ,*.Test.org  "}}, Strings{"example.com", "*.test.org"}},
      {Json{{"allowedDomains", Json::array({" A.test ", 4, "", "ÄB.test"})}}, Strings{"a.test", "äb.test"}},
      {Json{{"allowedDomains", 7}}, Strings{}},
      {Json{{"allowedDomains", nullptr}}, Strings{}},
      {Json{{"allowedDomains", Json::array()}}, Strings{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.dump());
    EXPECT_EQ(allowed_domains_from_launch_command(c.command), c.expected);
  }
}

TEST(DomainRestrictions, SwitchNames) {
  // Leading blanks are skipped, then "--", "-" or "/" marks a switch, and the name ends at "=" or
  // a blank. Case is kept, so "App" stays "App". A further slash or a backslash in the name makes
  // the argument a path, as in /usr/bin/page, and a bare prefix has no name.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"--user-data-dir=/tmp/x", "user-data-dir"},
      {"  --App=https://a.test", "App"},
      {"-headless", "headless"},
      {"/headless", "headless"},
      {"--window-size 1,2", "window-size"},
      {"--", std::nullopt},
      {"-", std::nullopt},
      {"/usr/bin/page", std::nullopt},
      {"--a\\b", std::nullopt},
      {"page.html", std::nullopt},
  };
  for (const auto& [arg, name] : cases) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(chrome_switch_name(arg), name);
  }
}

TEST(DomainRestrictions, RefusedArguments) {
  // The first refused argument is reported: "--ok" passes, so "--restore-last-session" is named
  // and "--app-id" is not reached. Switches match without regard to case and are reported in lower
  // case with two dashes, whichever prefix was used. Names match in full, so the long
  // "--app-launch-url" switch is not reported as "--app". Arguments with no switch name, even a
  // bare "-", count as a URL or path, but blank ones are ignored.
  const std::vector<std::pair<Strings, std::optional<std::string>>> cases = {
      {{"--headless=new", "--window-size=800,600"}, std::nullopt},
      {{"   "}, std::nullopt},
      {{"--user-data-dir=/tmp/p"}, "--user-data-dir"},
      {{"--USER-DATA-DIR=/tmp/p"}, "--user-data-dir"},
      {{" HTTPS://a.test"}, "a startup URL"},
      {{"file:///etc/hosts"}, "a startup URL"},
      {{"start-page"}, "a startup URL or path"},
      {{"/home/u/page.html"}, "a startup URL or path"},
      {{"-"}, "a startup URL or path"},
      {{"--"}, "a startup URL or path"},
      {{"/headless"}, std::nullopt},
      {{"/app=https://a.test"}, "--app"},
      {{"--ok", "--restore-last-session", "--app-id=x"}, "--restore-last-session"},
      {{"--app-launch-url-for-shortcuts-menu-item=x"}, "--app-launch-url-for-shortcuts-menu-item"},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(allowed_domains_disallowed_chrome_arg(args), expected);
  }
}

TEST(DomainRestrictions, LaunchRefusals) {
  // Starts from inputs that are acceptable with one allowed domain and applies a single change, so
  // an error can be traced to that change.
  auto with = [](auto change) {
    LaunchRestrictionInputs in;
    in.allowed_domains = {"a.test"};
    change(in);
    return in;
  };
  struct Case {
    LaunchRestrictionInputs inputs;
    std::optional<std::string> error;
  };
  // With no allowed domains nothing is refused, not even a CDP URL together with "--app". When a
  // restore key and a storage state are both given, the restore key is reported. A blank restore
  // key counts as not given, whereas an empty cdp_url or profile counts as given. Among the
  // providers listed, only iOS and Safari are refused.
  const std::vector<Case> cases = {
      {with([](auto&) {}), std::nullopt},
      {with([](auto& in) {
         in.allowed_domains.clear();
         in.cdp_url = "ws://127.0.0.1:1";
         in.args = {"--app=x"};
       }),
       std::nullopt},
      {with([](auto& in) {
         in.restore_key = "k";
         in.storage_state = "s.json";
       }),
       "--allowed-domains is not supported with --restore because saved state can replay origins before corvane can "
       "verify they are in the allowlist"},
      {with([](auto& in) { in.restore_key = "  "; }), std::nullopt},
      {with([](auto& in) { in.storage_state = "s.json"; }),
       "--allowed-domains is not supported with --state/storageState because loading state replays saved origins"},
      {with([](auto& in) { in.cdp_url = ""; }),
       "--allowed-domains is not supported with --cdp because WebRTC containment cannot be installed before existing "
       "page scripts run"},
      {with([](auto& in) { in.cdp_port = 9222; }),
       "--allowed-domains is not supported with --cdp because WebRTC containment cannot be installed before existing "
       "page scripts run"},
      {with([](auto& in) { in.auto_connect = true; }),
       "--allowed-domains is not supported with --auto-connect because WebRTC containment cannot be installed before "
       "existing page scripts run"},
      {with([](auto& in) { in.profile = ""; }),
       "--allowed-domains is not supported with --profile because Chrome may restore existing pages before network "
       "containment is installed"},
      {with([](auto& in) { in.provider = "iOS"; }),
       "--allowed-domains is not supported with the iOS provider because WebRTC containment cannot be enforced"},
      {with([](auto& in) { in.provider = "Safari"; }),
       "--allowed-domains is not supported with the Safari provider because WebRTC containment cannot be enforced"},
      {with([](auto& in) { in.provider = "browserbase"; }), std::nullopt},
      {with([](auto& in) { in.args = {"--headless", "https://a.test"}; }),
       "--allowed-domains is not supported with --args containing a startup URL because Chrome may restore or open "
       "pages before network containment is installed"},
      {with([](auto& in) { in.args = {"--app=https://a.test"}; }),
       "--allowed-domains is not supported with --args containing --app because Chrome may restore or open pages "
       "before network containment is installed"},
  };
  for (const auto& c : cases) {
    auto result = ensure_allowed_domains_supported_for_launch(c.inputs);
    if (c.error) {
      // Must stop the test on an unexpected success, because the next line reads an error that
      // would not exist.
      ASSERT_FALSE(result) << *c.error;
      EXPECT_EQ(result.error(), *c.error);
    } else {
      // The streamed error is evaluated only if the check fails, so it is not read from a
      // successful result.
      EXPECT_TRUE(result) << result.error();
    }
  }
}

}  // namespace
}  // namespace corvane::actions
