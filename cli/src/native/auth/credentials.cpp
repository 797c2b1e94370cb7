/*
 * Saves, shows, lists and deletes login profiles and answers in JSON, with the vault doing the
 * storage. Both ways of saving meet in one helper, and the reading commands go through the full
 * lookup, which checks the name before loading. The JSON answers leave the password out; only the
 * full lookup hands the complete profile to its caller.
 */
#include "cli/src/native/auth/credentials.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "cli/src/native/auth/vault.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::auth {

namespace {

namespace fs = std::filesystem;
using json::Json;

// Keeps the key in the answer with a null value when a selector was not set.
Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Result<Json> save(AuthProfile profile) {
  // The name selects the profile's file, so it is checked before anything is written.
  if (auto valid = validate_profile_name(profile.name); !valid) return fail(std::move(valid.error()));
  std::string name = profile.name;
  if (auto saved = save_profile(profile); !saved) return fail(std::move(saved.error()));
  return Json{{"saved", std::move(name)}};
}

}  // namespace

Result<Json> auth_save(std::string name, std::string url, std::string username, std::string password,
                       ProfileSelectors selectors) {
  return save(AuthProfile{.name = std::move(name),
                          .url = std::move(url),
                          .username = std::move(username),
                          .password = std::move(password),
                          .usernameSelector = std::move(selectors.username),
                          .passwordSelector = std::move(selectors.password),
                          .submitSelector = std::move(selectors.submit)});
}

// Stores an empty address when none is given and leaves the three selectors unset.
Result<Json> credentials_set(std::string name, std::string username, std::string password,
                             std::optional<std::string> url) {
  return save(AuthProfile{.name = std::move(name),
                          .url = url.value_or(""),
                          .username = std::move(username),
                          .password = std::move(password)});
}

Result<Json> auth_show(std::string_view name) {
  auto profile = credentials_get_full(name);
  if (!profile) return fail(std::move(profile.error()));
  return Json{{"profile",
               {{"name", profile->name},
                {"url", profile->url},
                {"username", profile->username},
                {"usernameSelector", text_or_null(profile->usernameSelector)},
                {"passwordSelector", text_or_null(profile->passwordSelector)},
                {"submitSelector", text_or_null(profile->submitSelector)}}}};
}

Result<Json> credentials_get(std::string_view name) {
  auto profile = credentials_get_full(name);
  if (!profile) return fail(std::move(profile.error()));
  return Json{{"hasPassword", true}, {"name", profile->name}, {"url", profile->url}, {"username", profile->username}};
}

Json credentials_list() {
  Json profiles = Json::array();
  std::error_code ec;
  // The error-code forms do not throw. A directory that cannot be opened gives an empty list, and
  // an error while advancing ends the loop with the profiles gathered so far.
  fs::directory_iterator entries(get_auth_dir(), ec);
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::path& path = entries->path();
    if (path.extension() != ".json") continue;
    // The stem of "work.json" is "work", the name the profile is loaded by. File names can hold
    // arbitrary bytes, while JSON text has to be UTF-8.
    const std::string stem = util::valid_utf8(path.stem().native());
    // A profile that cannot be loaded is still listed by its file's stem with an error, so it
    // neither hides the others nor disappears from view.
    if (auto profile = load_profile(stem))
      profiles.push_back({{"name", profile->name}, {"url", profile->url}, {"username", profile->username}});
    else
      profiles.push_back({{"error", "Failed to decrypt"}, {"name", stem}});
  }
  return Json{{"profiles", std::move(profiles)}};
}

// Works on the file alone and does not load the profile, so one that can no longer be decrypted
// can still be deleted.
Result<Json> credentials_delete(std::string_view name) {
  if (auto valid = validate_profile_name(name); !valid) return fail(std::move(valid.error()));
  const fs::path path = get_profile_path(name);
  struct stat st {};
  // `lstat` does not follow symbolic links, so a link whose target is gone still counts as
  // present; `unlink` then removes the link and not its target.
  if (::lstat(path.c_str(), &st) != 0) return fail(fmt::format("Auth profile '{}' not found", name));
  if (::unlink(path.c_str()) != 0) return fail(fmt::format("Failed to delete profile: {}", std::strerror(errno)));
  return Json{{"deleted", std::string(name)}};
}

Result<AuthProfile> credentials_get_full(std::string_view name) {
  if (auto valid = validate_profile_name(name); !valid) return fail(std::move(valid.error()));
  return load_profile(name);
}

}  // namespace corvane::auth
