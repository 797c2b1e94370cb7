/*
 * Lists the running stream servers by scanning the socket directory for ".stream" files, each
 * holding a port. A session counts only if the process in its ".pid" file is alive; further side
 * files then add engine, provider and extensions. The result is a JSON array as text, and a
 * session with unusable files is skipped without failing the rest.
 */
#include "cli/src/native/stream/discovery.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <system_error>

#include "cli/src/connection/socket_dir.hpp"
#include "cli/src/native/stream/http_head.hpp"
#include "cli/src/util/file_read.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::stream {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSideFile = 1024 * 1024;
constexpr std::string_view kStreamSuffix = ".stream";

std::optional<std::string> read_text(const fs::path& path, util::Links links) {
  auto read = util::read_regular_file(path, kMaxSideFile, links);
  if (!read) return std::nullopt;
  return std::move(read->text);
}

// A side file's trimmed text; none when it cannot be read or is blank.
std::optional<std::string> side_text(const fs::path& dir, std::string_view session, std::string_view kind) {
  auto text = read_text(dir / (std::string(session) + "." + std::string(kind)), util::Links::refuse);
  if (!text) return std::nullopt;
  std::string_view trimmed = util::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Signal 0 delivers nothing; it only checks that the process exists and may be signalled.
bool process_alive(int pid) { return ::kill(pid, 0) == 0; }

}  // namespace

std::optional<int> parse_pid(std::string_view text) {
  auto pid = parse_unsigned_decimal(util::trim_unicode(text), std::numeric_limits<pid_t>::max());
  // Zero is refused because kill() would take it for the caller's own process group and the
  // session would look alive. The upper limit above keeps the cast in range.
  if (!pid || *pid == 0) return std::nullopt;
  return static_cast<int>(*pid);
}

json::Json read_extensions_metadata(std::string_view content) {
  json::Json records = json::Json::array();
  while (true) {
    const auto comma = content.find(',');
    // Without a comma the count is npos and the piece is the whole rest. Blank pieces are skipped:
    // "a,,b" reads the manifests of a and b.
    const std::string_view piece = util::trim_unicode(content.substr(0, comma));
    if (!piece.empty()) {
      if (auto manifest_text = read_text(fs::path(piece) / "manifest.json", util::Links::follow)) {
        if (auto manifest = json::parse(*manifest_text)) {
          json::Json record = json::Json::object();
          const std::string* name = json::text_member(*manifest, "name");
          const std::string* version = json::text_member(*manifest, "version");
          record["name"] = name ? *name : "Unknown";
          record["path"] = piece;
          record["version"] = version ? *version : "";
          if (const std::string* description = json::text_member(*manifest, "description"))
            record["description"] = *description;
          records.push_back(std::move(record));
        }
      }
    }
    if (comma == std::string_view::npos) break;
    content.remove_prefix(comma + 1);
  }
  return records;
}

std::string discover_sessions() {
  const fs::path dir = connection::get_socket_dir();
  json::Json sessions = json::Json::array();
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  // A directory that cannot be opened, such as one not yet created, means no sessions.
  if (error) return "[]";
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = util::valid_utf8(it->path().filename().native());
    if (name.size() < kStreamSuffix.size() || !name.ends_with(kStreamSuffix)) continue;
    // "work.stream" gives the session "work", whose other files are "work.pid", "work.engine" and
    // so on.
    const std::string session = name.substr(0, name.size() - kStreamSuffix.size());

    auto stream_text = read_text(it->path(), util::Links::refuse);
    if (!stream_text) continue;
    auto port = parse_unsigned_decimal(util::trim_unicode(*stream_text), 65535);
    // An unreadable port skips the entry but leaves its file in place.
    if (!port) continue;

    auto pid_text = read_text(dir / (session + ".pid"), util::Links::refuse);
    std::optional<int> pid = pid_text ? parse_pid(*pid_text) : std::nullopt;
    // A missing or invalid pid counts like a dead process. Only the ".stream" file is removed,
    // which is enough to keep the session out of later scans.
    if (!pid || !process_alive(*pid)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
      continue;
    }

    json::Json entry = json::Json::object();
    entry["engine"] = side_text(dir, session, "engine").value_or("chrome");
    if (auto provider = side_text(dir, session, "provider")) entry["provider"] = *provider;
    if (auto extensions = read_text(dir / (session + ".extensions"), util::Links::refuse)) {
      json::Json records = read_extensions_metadata(*extensions);
      if (!records.empty()) entry["extensions"] = std::move(records);
    }
    entry["port"] = *port;
    entry["session"] = session;
    sessions.push_back(std::move(entry));
  }
  return json::dump(sessions);
}

}  // namespace corvane::stream
