#include "cli/src/native/actions/launch/launch_hash.hpp"

#include <array>
#include <memory>

#include <openssl/evp.h>

#include "cli/src/native/actions/state.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::actions {
namespace {

using util::ascii_lower;

// An unambiguous byte encoding: texts end with 0xFF (never part of UTF-8),
// optionals and lists carry a tag or a count first.
class HashInput {
 public:
  void boolean(bool value) { bytes_.push_back(value ? '\1' : '\0'); }
  void count(std::uint64_t n) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>(n >> (8 * i)));
  }
  void text(std::string_view value) {
    bytes_.append(value);
    bytes_.push_back('\xFF');
  }
  void texts(const std::vector<std::string>& values) {
    count(values.size());
    for (const auto& value : values) text(value);
  }
  void optional_text(const std::optional<std::string>& value) {
    boolean(value.has_value());
    if (value) text(*value);
  }
  void optional_texts(const std::optional<std::vector<std::string>>& values) {
    boolean(values.has_value());
    if (values) texts(*values);
  }
  void fingerprint(const std::optional<CaBundle>& bundle) {
    boolean(bundle.has_value());
    if (!bundle) return;
    count(bundle->fingerprint.size());
    bytes_.append(reinterpret_cast<const char*>(bundle->fingerprint.data()), bundle->fingerprint.size());
  }

  // The first 64 bits of the SHA-256 of the encoding.
  std::uint64_t digest() const {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int size = 0;
    EVP_Digest(bytes_.data(), bytes_.size(), md.data(), &size, EVP_sha256(), nullptr);
    std::uint64_t out = 0;
    for (int i = 0; i < 8; ++i) out = (out << 8) | md[i];
    return out;
  }

 private:
  std::string bytes_;
};

}  // namespace

LaunchIdentity launch_connection_identity(const std::optional<std::string>& cdp_url,
                                          std::optional<std::uint64_t> cdp_port, bool auto_connect,
                                          const std::optional<std::string>& provider) {
  if (cdp_url) return {"cdp-url", *cdp_url};
  if (cdp_port) return {"cdp-port", std::to_string(*cdp_port)};
  if (auto_connect) return {"auto-connect", std::nullopt};
  if (!provider) return {"local", std::nullopt};
  return {"provider", ascii_lower(*provider)};
}

bool launch_connection_is_external(const std::optional<std::string>& cdp_url, std::optional<std::uint64_t> cdp_port,
                                   bool auto_connect, const std::optional<std::string>& provider) {
  return launch_connection_identity(cdp_url, cdp_port, auto_connect, provider).external();
}

std::uint64_t launch_hash(const cdp::LaunchOptions& options, const LaunchHashInputs& inputs) {
  HashInput in;
  in.optional_text(inputs.engine);
  in.text(inputs.identity.kind);
  in.optional_text(inputs.identity.detail);
  in.boolean(options.headless);
  in.optional_texts(options.extensions);
  in.optional_text(options.profile);
  in.optional_text(options.executable_path);
  in.texts(options.args);
  in.optional_text(options.proxy);
  in.optional_text(options.proxy_bypass);
  in.optional_text(options.proxy_username);
  in.optional_text(options.proxy_password);
  in.optional_text(options.user_agent);
  in.fingerprint(options.ca_bundle);
  in.boolean(options.allow_file_access);
  in.boolean(options.hide_scrollbars);
  in.boolean(options.webgpu);
  in.boolean(options.webmcp);
  in.boolean(options.no_xvfb);
  in.boolean(options.allowed_domains_active);
  in.texts(inputs.allowed_domains);
  in.texts(inputs.enable);
  in.texts(inputs.init_scripts);
  in.texts(inputs.plugin_init_scripts);
  return in.digest();
}

boost::asio::awaitable<bool> can_reuse_browser(DaemonState& state, bool external, std::uint64_t hash,
                                               bool has_storage_state) {
  if (!state.browser) co_return false;
  const bool launched_here = state.browser->process.has_value();
  if (launched_here == external) co_return false;
  if (state.launch_hash != hash) co_return false;
  if (!external && has_storage_state) co_return false;
  if (state.browser->has_process_exited()) co_return false;
  auto probe = state.browser->is_connection_alive();
  const bool alive = co_await std::move(probe);
  co_return alive;
}

std::optional<json::Json> browser_metadata_from_version(const json::Json& version) {
  if (!version.is_object()) return std::nullopt;
  auto it = version.find("product");
  if (it == version.end() || !it->is_string()) return std::nullopt;
  const std::string& product = it->get_ref<const std::string&>();
  const auto slash = product.find('/');
  json::Json out = json::Json::object();
  out["name"] = product.substr(0, slash);
  out["version"] = slash == std::string::npos ? std::string() : product.substr(slash + 1);
  return out;
}

}  // namespace corvane::actions
