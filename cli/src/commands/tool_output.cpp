/*
 * Scans a tool's output line by line for an image path and, on the first hit, returns JSON text
 * that carries the picture beside the original output. named_image proposes candidate paths,
 * permitted resolves each and checks that it lies under the output root, and compressed shrinks
 * the bytes read from the file. Failures fall back in two ways: without a root, a match or a
 * readable file the output is returned as it came, while a picture that cannot be recompressed is
 * sent with its stored bytes.
 */
#include "cli/src/commands/tool_output.hpp"

#include <array>
#include <cmath>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "cli/src/connection/output_dir.hpp"
#include "cli/src/util/base64.hpp"
#include "cli/src/util/file_read.hpp"
#include "cli/src/util/image.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kExtensions = {".png", ".jpg", ".jpeg"};
constexpr std::uint32_t kMaxWidth = 1024;
constexpr int kJpegQuality = 40;

// The path resolved, when it names an entry inside the output root.
std::optional<fs::path> permitted(std::string_view text, const fs::path& root) {
  // A NUL would cut the path short in the system call, and a different file than the text names
  // would be looked up.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code error;
  const fs::path path = fs::canonical(fs::path(text), error);
  if (error) return std::nullopt;
  // Compared by whole components after links and ".." are resolved: with root /a/tmp, the path
  // /a/tmpx/p.png does not match. The root itself is refused because no component follows it.
  auto [inside, rest] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  if (inside != root.end() || rest == path.end()) return std::nullopt;
  return path;
}

// The last position where white space ends before `at`.
std::size_t word_start(std::string_view line, std::size_t at) {
  // In "saved to /t/a.png" the extension is at 13 and the last space ends at 9, so the word starts
  // at 9.
  std::size_t start = 0;
  for (std::size_t i = 0; i < at;) {
    std::size_t next = i + 1;
    if (util::unicode_space_at(line, i, next) && next <= at) start = next;
    i = next;
  }
  return start;
}

std::optional<fs::path> named_image(std::string_view line, const fs::path& root) {
  // Lowering ASCII letters keeps the length, so offsets found in `lower` also hold in `line`.
  const std::string lower = util::ascii_lower(line);
  for (std::string_view extension : kExtensions)
    if (std::string_view(lower).ends_with(extension))
      if (auto path = permitted(line, root)) return path;
  // Extensions are tried in table order, not by their position in the line; a candidate that is
  // not permitted lets the next extension have its turn.
  for (std::string_view extension : kExtensions) {
    const std::size_t at = lower.rfind(extension);
    if (at == std::string::npos) continue;
    const std::size_t start = word_start(line, at);
    if (auto path = permitted(line.substr(start, at + extension.size() - start), root)) return path;
  }
  return std::nullopt;
}

// JPEG bytes of the picture, scaled to the width limit.
std::optional<std::string> compressed(std::string_view bytes) {
  auto image = image::decode(bytes);
  if (!image) return std::nullopt;
  if (image->width > kMaxWidth) {
    // A 2048 by 1000 picture becomes 1024 by 500; the minimum of 1 keeps a very flat one from
    // rounding to height 0.
    const double height = std::round(double(image->height) * kMaxWidth / image->width);
    *image = image::resize(*image, kMaxWidth, std::uint32_t(std::max(1.0, height)));
  }
  auto jpeg = image::encode_jpeg(*image, kJpegQuality);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

}  // namespace

std::string enrich_tool_output(std::string_view output) {
  std::error_code error;
  const fs::path root = fs::canonical(connection::output_root(), error);
  if (error) return std::string(output);

  std::optional<fs::path> path;
  for (std::size_t begin = 0; !path && begin <= output.size();) {
    std::size_t end = output.find('\n', begin);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(begin, end - begin);
    if (end < output.size() && line.ends_with('\r')) line.remove_suffix(1);
    path = named_image(util::trim_unicode(line), root);
    begin = end + 1;
  }
  if (!path) return std::string(output);

  auto file = util::read_regular_file(*path, kMaxEnrichedFileBytes, util::Links::refuse);
  if (!file) return std::string(output);
  std::string media = "image/jpeg";
  std::string bytes;
  if (auto jpeg = compressed(file->text)) {
    bytes = std::move(*jpeg);
  } else {
    // The stored bytes are sent here, so the media type follows the extension of the resolved
    // path, not the name in the output.
    if (util::ascii_lower(path->native()).ends_with(".png")) media = "image/png";
    bytes = std::move(file->text);
  }
  json::Json result = json::Json::object();
  result["image"] = fmt::format("data:{};base64,{}", media, util::encode_base64(bytes));
  result["text"] = std::string(output);
  return json::dump(result);
}

}  // namespace corvane::commands
