#include "cli/src/native/actions/traffic/har_file.hpp"

#include <exception>
#include <string>

#include <fmt/format.h>

#include "cli/src/native/actions/traffic/har_entry.hpp"

namespace corvane::actions {

using json::Json;

namespace {

constexpr unsigned kIndent = 2;
// Text gathered before it goes to the file.
constexpr std::size_t kFlushBytes = std::size_t(1) << 20;

class HarWriter {
 public:
  explicit HarWriter(connection::OutputFile& file) : file_(file) {}

  void text(std::string_view text) { out_ += text; }
  // `value` as the member `key` of the log object (two levels deep).
  void log_member(std::string_view key, const Json& value) {
    out_ += fmt::format("    \"{}\": ", key);
    json::dump_pretty_append(out_, value, kIndent, 2);
    out_ += ",\n";
  }
  void entry(const Json& value, bool last) {
    out_ += "      ";
    json::dump_pretty_append(out_, value, kIndent, 3);
    out_ += last ? "\n" : ",\n";
  }

  Result<void> flush_if_full() { return out_.size() >= kFlushBytes ? flush() : Result<void>{}; }
  Result<void> flush() {
    auto wrote = file_.write(out_);
    out_.clear();
    return wrote;
  }

 private:
  connection::OutputFile& file_;
  std::string out_;
};

Result<void> write_document(HarWriter& writer, const HarLog& entries, const std::optional<Json>& browser) {
  writer.text("{\n  \"log\": {\n");
  if (browser) writer.log_member("browser", *browser);
  writer.log_member("creator", Json{{"name", "corvane"}, {"version", CORVANE_VERSION}});
  if (entries.empty()) {
    writer.text("    \"entries\": [],\n");
  } else {
    writer.text("    \"entries\": [\n");
    std::size_t left = entries.size();
    for (const HarEntry& entry : entries) {
      writer.entry(har_entry_to_json(entry), --left == 0);
      if (auto flushed = writer.flush_if_full(); !flushed) return flushed;
    }
    writer.text("    ],\n");
  }
  writer.text("    \"version\": \"1.2\"\n  }\n}");
  return writer.flush();
}

}  // namespace

Result<void> write_har(connection::OutputFile& file, const HarLog& entries, const std::optional<Json>& browser) {
  HarWriter writer(file);
  Result<void> written;
  try {
    written = write_document(writer, entries, browser);
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to serialize HAR: {}", e.what()));
  }
  if (!written) return fail(fmt::format("Failed to write HAR: {}", written.error()));
  if (auto closed = file.close(); !closed) return fail(fmt::format("Failed to write HAR: {}", closed.error()));
  return {};
}

}  // namespace corvane::actions
