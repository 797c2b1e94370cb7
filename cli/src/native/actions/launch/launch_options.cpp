#include "cli/src/native/actions/launch/launch_options.hpp"

#include <optional>

#include "cli/src/native/actions/interaction/command_values.hpp"
#include "cli/src/native/actions/response.hpp"
#include "cli/src/util/env.hpp"
#include "cli/src/util/text.hpp"
#include "cli/src/validation/session_name.hpp"

namespace corvane::actions {
namespace {

using json::member;

using json::Json;

std::optional<std::vector<std::string>> list_var(const char* name) {
  auto value = env_text(name);
  if (!value) return std::nullopt;
  return env::split_list(*value, true);
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  auto value = env::get(name);
  if (!value || !validation::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

bool headed_from_env() { return env::flag_exact("CORVANE_HEADED"); }
bool webgpu_from_env() { return env::flag_exact("CORVANE_WEBGPU"); }
bool no_xvfb_from_env() { return env::flag_exact("CORVANE_NO_XVFB"); }
bool hide_scrollbars_from_env() { return env::flag_not_false("CORVANE_HIDE_SCROLLBARS", true); }

bool webgpu_from_launch_cmd(const Json& command) { return bool_key(command, "webgpu").value_or(webgpu_from_env()); }
bool no_xvfb_from_launch_cmd(const Json& command) { return bool_key(command, "noXvfb").value_or(no_xvfb_from_env()); }
bool hide_scrollbars_from_launch_cmd(const Json& command) {
  return bool_key(command, "hideScrollbars").value_or(hide_scrollbars_from_env());
}

std::optional<std::string> launch_engine(const std::optional<std::string>& engine_option) {
  return engine_option ? engine_option : env_text("CORVANE_ENGINE");
}

std::vector<std::string> launch_enable_features_from_env() {
  return list_var("CORVANE_ENABLE").value_or(std::vector<std::string>{});
}
std::vector<std::string> launch_init_script_paths_from_env() {
  return list_var("CORVANE_INIT_SCRIPTS").value_or(std::vector<std::string>{});
}

cdp::LaunchOptions launch_options_from_env() {
  cdp::LaunchOptions options;
  options.headless = !headed_from_env();
  options.executable_path = env_text("CORVANE_EXECUTABLE_PATH");
  options.profile = env_text("CORVANE_PROFILE");
  options.extensions = list_var("CORVANE_EXTENSIONS");
  options.args = list_var("CORVANE_ARGS").value_or(std::vector<std::string>{});
  options.proxy = env_text("CORVANE_PROXY");
  options.proxy_bypass = env_text("CORVANE_PROXY_BYPASS");
  options.proxy_username = env_text("CORVANE_PROXY_USERNAME");
  options.proxy_password = env_text("CORVANE_PROXY_PASSWORD");
  options.storage_state = env_text("CORVANE_STATE");
  options.user_agent = env_text("CORVANE_USER_AGENT");
  options.color_scheme = env_text("CORVANE_COLOR_SCHEME");
  options.download_path = env_text("CORVANE_DOWNLOAD_PATH");
  options.allow_file_access = env::flag_exact("CORVANE_ALLOW_FILE_ACCESS");
  options.ignore_https_errors = env::flag_exact("CORVANE_IGNORE_HTTPS_ERRORS");
  options.hide_scrollbars = hide_scrollbars_from_env();
  options.webgpu = webgpu_from_env();
  options.webmcp = !env::flag_yes("CORVANE_NO_WEBMCP");
  options.no_xvfb = no_xvfb_from_env();
  auto allowed = env_text("CORVANE_ALLOWED_DOMAINS");
  options.allowed_domains_active = allowed && !util::trim(*allowed).empty();
  return options;
}

cdp::LaunchOptions launch_options_from_command(const Json& command) {
  cdp::LaunchOptions options;
  options.headless = bool_key(command, "headless").value_or(!headed_from_env());
  options.executable_path = text_key(command, "executablePath");
  if (!options.executable_path) options.executable_path = env_text("CORVANE_EXECUTABLE_PATH");
  options.profile = text_key(command, "profile");
  options.extensions = string_array_from_command(command, "extensions");
  options.args = string_array_from_command(command, "args").value_or(std::vector<std::string>{});

  if (const Json* proxy = member(command, "proxy"); proxy && proxy->is_string()) {
    options.proxy = proxy->get<std::string>();
  } else if (proxy && proxy->is_object()) {
    options.proxy = text_key(*proxy, "server");
    options.proxy_bypass = text_key(*proxy, "bypass");
    options.proxy_username = text_key(*proxy, "username");
    options.proxy_password = text_key(*proxy, "password");
  }
  if (!options.proxy_username) options.proxy_username = env_text("CORVANE_PROXY_USERNAME");
  if (!options.proxy_password) options.proxy_password = env_text("CORVANE_PROXY_PASSWORD");

  options.storage_state = text_key(command, "storageState");
  options.user_agent = text_key(command, "userAgent");
  options.color_scheme = text_key(command, "colorScheme");
  options.download_path = text_key(command, "downloadPath");
  options.allow_file_access = bool_key(command, "allowFileAccess").value_or(false);
  options.ignore_https_errors = bool_key(command, "ignoreHTTPSErrors").value_or(false);
  options.hide_scrollbars = hide_scrollbars_from_launch_cmd(command);
  options.webgpu = webgpu_from_launch_cmd(command);
  options.webmcp = bool_key(command, "webmcp").value_or(!env::flag_yes("CORVANE_NO_WEBMCP"));
  options.no_xvfb = no_xvfb_from_launch_cmd(command);
  return options;
}

}  // namespace corvane::actions
