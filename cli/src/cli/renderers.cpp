#include "cli/src/cli/renderers.hpp"

#include <time.h>

#include <array>
#include <ctime>
#include <initializer_list>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/src/cli/grammar.hpp"
#include "cli/src/cli/plain_text.hpp"

namespace corvane::cli {

using Json = nlohmann::json;

namespace {

// Members of the data that say how the command ran, not what it answered.
constexpr std::array<std::string_view, 5> kBookkeeping = {"lifecycle", "refGeneration", "targetId", "origin",
                                                           "webmcp"};

// The main values the command reference names, in the order they are looked for.
constexpr std::array<std::string_view, 8> kMainKeys = {"snapshot", "text", "title",   "url",
                                                      "result",   "path", "content", "value"};

// A record's pairs go on one line up to this width, else one a line.
constexpr std::size_t kOneLineRecord = 100;

const Json kNull;

const Json& at(const Json& data, std::string_view key) {
  if (!data.is_object()) return kNull;
  auto it = data.find(key);
  return it == data.end() ? kNull : *it;
}

std::string text_at(const Json& data, std::string_view key) {
  const Json& value = at(data, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

bool bookkeeping(std::string_view key) {
  for (auto name : kBookkeeping)
    if (name == key) return true;
  return false;
}

std::string ended(std::string text) {
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

using Pairs = std::vector<std::pair<std::string_view, const Json*>>;

// `key=value` pairs, nulls left out; "done" when none is left.
std::string pairs_text(const Pairs& pairs) {
  std::vector<std::string> items;
  std::size_t width = 0;
  for (const auto& [key, value] : pairs) {
    if (!value || value->is_null()) continue;
    items.push_back(fmt::format("{}={}", line_text(key), scalar(*value)));
    width += items.back().size() + 1;
  }
  if (items.empty()) return "done\n";
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : width > kOneLineRecord ? "\n" : " ") + item;
  return text + "\n";
}

// The data's members as `key=value`, bookkeeping and `skipped` left out.
std::string record(const Json& data, std::initializer_list<std::string_view> skipped = {}) {
  if (!data.is_object()) return ended(json_text(data));
  Pairs pairs;
  for (const auto& [key, value] : data.items()) {
    bool skip = bookkeeping(key);
    for (auto name : skipped) skip = skip || name == key;
    if (!skip) pairs.emplace_back(key, &value);
  }
  return pairs_text(pairs);
}

// A value printed as itself: text as it is (its lines kept), else JSON.
std::string value_text(const Json& value) {
  return ended(value.is_string() ? block_text(value.get_ref<const std::string&>()) : json_text(value));
}

// The first main value the data holds, else its record.
std::string summary(const Json& data, const RenderContext&) {
  for (auto key : kMainKeys)
    if (data.is_object() && data.contains(key)) return value_text(data[key]);
  return record(data);
}

// One line per item of the list at `key`; `none` when it is empty.
template <typename Line>
std::string listing(const Json& data, std::string_view key, std::string_view none, Line line) {
  const Json& items = at(data, key);
  if (!items.is_array()) return record(data);
  if (items.empty()) return ended(std::string(none));
  std::string text;
  for (const auto& item : items) text += ended(line(item));
  return text;
}

// Text of many lines as one item: later lines indented under the first.
std::string item_lines(std::string_view text) {
  std::string out = block_text(text);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  for (std::size_t pos = out.find('\n'); pos != std::string::npos; pos = out.find('\n', pos + 3))
    out.insert(pos + 1, "  ");
  return out;
}

std::string number_text(const Json& value) { return value.is_null() ? "-" : json_text(value); }

// Navigation: the page's title, else (a page without one) its address.
std::string page(const Json& data, const RenderContext& context) {
  const std::string title = text_at(data, "title");
  if (!title.empty()) return ended(line_text(title));
  if (at(data, "url").is_string()) return value_text(at(data, "url"));
  return summary(data, context);
}

// A tab: its id (and label), title and address; `*` marks the active one.
std::string tab_line(const Json& tab) {
  std::string line = text_at(tab, "tabId");
  if (at(tab, "label").is_string()) line += fmt::format(" ({})", line_text(text_at(tab, "label")));
  if (at(tab, "title").is_string()) line += " " + in_quotes(text_at(tab, "title"));
  return line + " " + line_text(text_at(tab, "url"));
}

std::string tabs(const Json& data, const RenderContext&) {
  return listing(data, "tabs", "no tabs", [](const Json& tab) {
    return std::string(at(tab, "active") == true ? "* " : "  ") + tab_line(tab);
  });
}

std::string tab(const Json& data, const RenderContext&) {
  return at(data, "tabId").is_string() ? ended(tab_line(data)) : record(data);
}

// The frame tree, a line per frame (id, name, address), children indented;
// an out-of-process frame's tree under its frame.
void frame_lines(const Json& node, const Json& oopifs, std::size_t depth, std::string& text) {
  const Json& frame = at(node, "frame");
  const std::string id = text_at(frame, "id");
  text += std::string(depth * 2, ' ') + line_text(id);
  if (!text_at(frame, "name").empty()) text += " name=" + scalar(at(frame, "name"));
  text += " " + line_text(text_at(frame, "url")) + (depth == 0 ? " (main)" : "") + "\n";
  auto children = [&](const Json& of) {
    if (at(of, "childFrames").is_array())
      for (const auto& child : at(of, "childFrames")) frame_lines(child, oopifs, depth + 1, text);
  };
  children(node);
  if (oopifs.is_array())
    for (const auto& oopif : oopifs)
      if (text_at(oopif, "rootFrameId") == id && depth > 0) children(at(oopif, "frameTree"));
}

std::string frames(const Json& data, const RenderContext&) {
  if (!at(data, "frameTree").is_object()) return record(data);
  std::string text;
  frame_lines(data["frameTree"], at(data, "oopifFrameTrees"), 0, text);
  return text;
}

// An element's box: position and size.
std::string box(const Json& data) {
  if (!data.is_object() || !data.contains("x")) return record(data);
  return pairs_text({{"x", &data["x"]}, {"y", &data["y"]}, {"width", &at(data, "width")},
                     {"height", &at(data, "height")}});
}

std::string bounding_box(const Json& data, const RenderContext&) { return box(data); }

std::string styles(const Json& data, const RenderContext&) {
  const Json& styles = at(data, "styles");
  if (!styles.is_object()) return record(data);
  if (styles.empty()) return "no styles\n";
  std::string text;
  for (const auto& [name, value] : styles.items())
    text += fmt::format("{}: {}\n", line_text(name), value.is_string() ? line_text(value.get<std::string>())
                                                                           : json_text(value));
  return text;
}

std::string elements(const Json& data, const RenderContext&) {
  return listing(data, "elements", "no element matches", [](const Json& element) {
    return fmt::format("{} {} {}{}", number_text(at(element, "index")), line_text(text_at(element, "tagName")),
                       in_quotes(text_at(element, "text")), at(element, "visible") == false ? " (hidden)" : "");
  });
}

std::string flag(const Json& data, std::string_view key) {
  const Json& value = at(data, key);
  return value.is_boolean() ? ended(json_text(value)) : record(data);
}

std::string visible(const Json& data, const RenderContext&) { return flag(data, "visible"); }
std::string enabled(const Json& data, const RenderContext&) { return flag(data, "enabled"); }
std::string checked(const Json& data, const RenderContext&) { return flag(data, "checked"); }
std::string count(const Json& data, const RenderContext&) { return value_text(at(data, "count")); }
std::string html(const Json& data, const RenderContext&) { return value_text(at(data, "html")); }
std::string content(const Json& data, const RenderContext&) { return value_text(at(data, "content")); }
std::string body(const Json& data, const RenderContext&) { return value_text(at(data, "body")); }
std::string cdp_url(const Json& data, const RenderContext&) { return value_text(at(data, "cdpUrl")); }
std::string summary_line(const Json& data, const RenderContext&) { return value_text(at(data, "summary")); }

std::string record_of(const Json& data, const RenderContext&) { return record(data); }

// A file the engine wrote: its path, then what else the answer says of it
// (a `true` that only acknowledges, such as `saved`, left out).
std::string file(const Json& data, const RenderContext&) {
  if (!at(data, "path").is_string()) return record(data);
  Pairs rest;
  for (const auto& [key, value] : data.items())
    if (key != "path" && !bookkeeping(key) && !value.is_null() && value != true) rest.emplace_back(key, &value);
  std::string text = value_text(data["path"]);
  return rest.empty() ? text : text + pairs_text(rest);
}

// A screenshot's path, the numbered boxes of an annotated one, and whether
// it changed when that was asked.
std::string screenshot(const Json& data, const RenderContext& context) {
  std::string text = at(data, "path").is_string() ? value_text(data["path"]) : std::string();
  if (at(data, "annotations").is_array())
    for (const auto& mark : data["annotations"]) {
      text += fmt::format("[{}] @{} {}", number_text(at(mark, "number")), line_text(text_at(mark, "ref")),
                          line_text(text_at(mark, "role")));
      if (at(mark, "name").is_string()) text += " " + in_quotes(text_at(mark, "name"));
      text += " " + box(at(mark, "box"));
    }
  if (data.contains("changed")) text += record(data, {"path", "annotations", "frameId"});
  return text.empty() ? record(data, {"frameId"}) : text;
}

std::string console_messages(const Json& data, const RenderContext&) {
  return listing(data, "messages", "no console messages", [](const Json& message) {
    return fmt::format("[{}] {}", line_text(text_at(message, "type")), item_lines(text_at(message, "text")));
  });
}

std::string page_errors(const Json& data, const RenderContext&) {
  return listing(data, "errors", "no page errors", [](const Json& error) { return item_lines(text_at(error, "text")); });
}

std::string requests(const Json& data, const RenderContext&) {
  return listing(data, "requests",
                 "no requests (the session records them from its first `corvane network requests` on: load or use "
                 "the page, then list them again)",
                 [](const Json& request) {
    return fmt::format("{} {} {} {} {}", line_text(text_at(request, "requestId")),
                       line_text(text_at(request, "method")), number_text(at(request, "status")),
                       line_text(text_at(request, "resourceType")), line_text(text_at(request, "url")));
  });
}

std::string header_lines(const Json& headers, std::string_view mark) {
  std::string text;
  if (headers.is_object())
    for (const auto& [name, value] : headers.items())
      text += fmt::format("{} {}: {}\n", mark, line_text(name),
                          value.is_string() ? line_text(value.get<std::string>()) : json_text(value));
  return text;
}

// One request: its line, the headers sent (>) and received (<), the body.
std::string request_detail(const Json& data, const RenderContext&) {
  std::string text = fmt::format("{} {} {} {}\n", line_text(text_at(data, "method")), number_text(at(data, "status")),
                                 line_text(text_at(data, "resourceType")), line_text(text_at(data, "url")));
  text += header_lines(at(data, "headers"), ">");
  if (at(data, "postData").is_string()) text += "> " + line_text(text_at(data, "postData")) + "\n";
  text += header_lines(at(data, "responseHeaders"), "<");
  if (at(data, "responseBody").is_string()) text += "\n" + value_text(data["responseBody"]);
  return text;
}

std::string cookies(const Json& data, const RenderContext&) {
  return listing(data, "cookies", "no cookies", [](const Json& cookie) {
    std::string line = fmt::format("{}={} domain={} path={}", line_text(text_at(cookie, "name")),
                                   line_text(text_at(cookie, "value")), line_text(text_at(cookie, "domain")),
                                   line_text(text_at(cookie, "path")));
    if (at(cookie, "session") == true) line += " session";
    else if (at(cookie, "expires").is_number()) line += " expires=" + json_text(cookie["expires"]);
    if (at(cookie, "httpOnly") == true) line += " httpOnly";
    if (at(cookie, "secure") == true) line += " secure";
    if (at(cookie, "sameSite").is_string()) line += " sameSite=" + line_text(text_at(cookie, "sameSite"));
    return line;
  });
}

// One key's value, or (without a key) a line per key of the area.
std::string storage(const Json& data, const RenderContext& context) {
  const Json& items = at(data, "data");
  if (!items.is_object()) return summary(data, context);
  if (items.empty()) return "no items\n";
  std::string text;
  for (const auto& [key, value] : items.items()) text += fmt::format("{}={}\n", line_text(key), scalar(value));
  return text;
}

// Seconds since the epoch as a UTC date and time.
std::string utc_time(const Json& seconds) {
  if (!seconds.is_number_unsigned()) return number_text(seconds);
  const auto when = static_cast<time_t>(seconds.get<std::uint64_t>());
  struct tm parts {};
  if (!::gmtime_r(&when, &parts)) return json_text(seconds);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

std::string state_files(const Json& data, const RenderContext&) {
  const std::string directory = line_text(text_at(data, "directory"));
  return listing(data, "files", "no state files in " + directory, [](const Json& file) {
    return fmt::format("{} {} bytes {}{}", line_text(text_at(file, "path")), number_text(at(file, "size")),
                       utc_time(at(file, "modified")), at(file, "encrypted") == true ? " encrypted" : "");
  });
}

std::string profiles(const Json& data, const RenderContext&) {
  return listing(data, "profiles", "no saved logins", [](const Json& profile) {
    return fmt::format("{} {} {}", line_text(text_at(profile, "name")), scalar(at(profile, "username")),
                       line_text(text_at(profile, "url")));
  });
}

std::string profile(const Json& data, const RenderContext&) {
  return at(data, "profile").is_object() ? record(data["profile"]) : record(data);
}

std::string dialog(const Json& data, const RenderContext&) {
  if (!data.contains("hasDialog")) return record(data);
  if (data["hasDialog"] != true) return "no dialog\n";
  std::string text = fmt::format("{} dialog: {}", line_text(text_at(data, "type")), in_quotes(text_at(data, "message")));
  if (text_at(data, "type") == "prompt" && at(data, "defaultPrompt").is_string())
    text += " (default " + in_quotes(text_at(data, "defaultPrompt")) + ")";
  return text + "\n";
}

// What a wait waited for; after a URL, the address it reached.
std::string wait(const Json& data, const RenderContext& context) {
  const std::string waited = text_at(data, "waited");
  if (waited == "url" && context.followed && at(*context.followed, "url").is_string())
    return value_text((*context.followed)["url"]);
  if (waited == "timeout") return fmt::format("waited {} ms\n", number_text(at(data, "ms")));
  if (waited == "function") return "function: true\n";
  const Json& what = waited == "load" ? at(data, "state") : at(data, waited);
  if (what.is_null()) return record(data);
  return fmt::format("{}: {}\n", line_text(waited), what.is_string() ? line_text(what.get<std::string>())
                                                                       : json_text(what));
}

// Why a delta snapshot answered the whole outline.
std::string full_reason(const Json& snapshot, const Json& command) {
  if (at(command, "full") == true) return "--full asked for it";
  if (at(snapshot, "revision") == 1) return "the first delta snapshot of this tab";
  return "the page's address or the snapshot options changed since the last delta snapshot, or the change was too "
         "large for a delta";
}

std::string ref_change(const Json& change) {
  const std::string op = text_at(change, "op"), ref = line_text(text_at(change, "ref"));
  if (op == "remove") return fmt::format("removed {}", ref);
  if (op == "add") {
    const Json& node = at(change, "node");
    return fmt::format("added {}: {} {}", ref, line_text(text_at(node, "role")), in_quotes(text_at(node, "name")));
  }
  const Json& value = at(change, "value");
  return fmt::format("{} {}: {}", ref, line_text(text_at(change, "field")),
                     value.is_string() ? in_quotes(value.get<std::string>()) : json_text(value));
}

// A delta snapshot: a line on what it holds, then the outline's lines.
std::string delta_snapshot(const Json& snapshot, const RenderContext& context) {
  const std::string kind = text_at(snapshot, "kind");
  const std::string revision = number_text(at(snapshot, "revision"));
  if (kind == "unchanged")
    return fmt::format("unchanged since revision {} (now revision {})\n", number_text(at(snapshot, "baseRevision")),
                       revision);
  if (kind == "full")
    return fmt::format("full outline, revision {}: {}\n", revision, full_reason(snapshot, context.command)) +
           value_text(at(snapshot, "tree"));
  if (kind != "delta") return ended(json_text(snapshot));
  const Json& hunk = at(snapshot, "treeChange");
  const Json& lines = at(hunk, "lines");
  const std::size_t added = lines.is_array() ? lines.size() : 0;
  const auto removed = at(hunk, "deleteCount").is_number_unsigned() ? hunk["deleteCount"].get<std::uint64_t>() : 0;
  const auto line = (at(hunk, "startLine").is_number_unsigned() ? hunk["startLine"].get<std::uint64_t>() : 0) + 1;
  const std::string old_lines = removed == 1 ? fmt::format("line {}", line)
                                              : fmt::format("lines {} to {}", line, line + removed - 1);
  const std::string new_lines = fmt::format("{} line{}", added, added == 1 ? "" : "s");
  std::string text = fmt::format("delta from revision {} to {}: ", number_text(at(snapshot, "baseRevision")), revision);
  if (removed == 0) text += fmt::format("{} put before line {}", new_lines, line);
  else if (added == 0) text += old_lines + " removed";
  else text += fmt::format("{} replaced by {}", old_lines, new_lines);
  text += "\n";
  if (lines.is_array())
    for (const auto& each : lines) text += ended(each.is_string() ? block_text(each.get<std::string>()) : "");
  if (at(snapshot, "changes").is_array())
    for (const auto& change : snapshot["changes"]) text += ref_change(change) + "\n";
  return text;
}

std::string snapshot(const Json& data, const RenderContext& context) {
  const Json& taken = at(data, "snapshot");
  return taken.is_object() ? delta_snapshot(taken, context) : summary(data, context);
}

std::string diff(const Json& data, const RenderContext&) {
  const std::string text = text_at(data, "diff");
  if (text.empty()) return record(data, {"diff"});
  return value_text(data["diff"]);
}

std::string diff_urls(const Json& data, const RenderContext&) {
  const Json& counts = at(data, "diff");
  return fmt::format("{} -> {}\n", line_text(text_at(data, "url1")), line_text(text_at(data, "url2"))) +
         (counts.is_object() ? record(counts, {"deletions"}) : record(data, {"snapshot1", "snapshot2"}));
}

std::string audit(const Json& data, const RenderContext&) {
  const Json& counts = at(data, "counts");
  std::string text = fmt::format("{} violations, {} incomplete, {} passes, {} inapplicable\n",
                                 number_text(at(counts, "violations")), number_text(at(counts, "incomplete")),
                                 number_text(at(counts, "passes")), number_text(at(counts, "inapplicable")));
  for (std::string_view list : {"violations", "incomplete"})
    if (at(data, list).is_array())
      for (const auto& rule : data[list])
        text += fmt::format("{}{} {}: {} ({} {})\n", list == "incomplete" ? "incomplete " : "",
                            line_text(text_at(rule, "impact")), line_text(text_at(rule, "id")),
                            line_text(text_at(rule, "help")), number_text(at(rule, "nodeCount")),
                            at(rule, "nodeCount") == 1 ? "node" : "nodes");
  return text;
}

std::string vitals(const Json& data, const RenderContext&) {
  std::string text = pairs_text({{"ttfb", &at(data, "ttfb")},
                                 {"fcp", &at(data, "fcp")},
                                 {"lcp", &at(at(data, "lcp"), "startTime")},
                                 {"cls", &at(at(data, "cls"), "score")},
                                 {"inp", &at(data, "inp")},
                                 {"url", &at(data, "url")}});
  if (at(data, "hydration").is_object())
    text += fmt::format("hydration {} ms\n", number_text(at(data["hydration"], "duration")));
  for (std::string_view list : {"phases", "hydratedComponents"})
    if (at(data, list).is_array())
      for (const auto& part : data[list])
        text += fmt::format("{} {}: {} ms\n", list == "phases" ? "phase" : "component",
                            line_text(text_at(part, list == "phases" ? "label" : "name")),
                            number_text(at(part, "duration")));
  return text;
}

std::string tools(const Json& data, const RenderContext&) {
  return listing(data, "tools", "no WebMCP tools", [](const Json& tool) {
    return fmt::format("{}: {} (frame {})", line_text(text_at(tool, "name")),
                       line_text(text_at(tool, "description")), line_text(text_at(tool, "frameId")));
  });
}

// An invocation: its id, status and tool, then its output or error.
std::string invocation(const Json& data, const RenderContext&) {
  if (!at(data, "invocationId").is_string()) return record(data);
  std::string text = fmt::format("{} {} {} {} ms\n", line_text(text_at(data, "invocationId")),
                                 line_text(text_at(data, "status")), line_text(text_at(data, "toolName")),
                                 number_text(at(data, "durationMs")));
  if (data.contains("output")) text += value_text(data["output"]);
  if (data.contains("error")) text += value_text(data["error"]);
  return text;
}

std::string react_tree(const Json& data, const RenderContext& context) {
  return at(data, "tree").is_string() ? value_text(data["tree"]) : summary(data, context);
}

std::string report(const Json& data, const RenderContext& context) {
  return at(data, "report").is_string() ? value_text(data["report"]) : summary(data, context);
}

std::string message(const Json& data, const RenderContext& context) {
  return at(data, "message").is_string() ? value_text(data["message"]) : summary(data, context);
}

constexpr Renderer kRenderers[] = {
    // Browser and session
    {"launch", record_of},
    {"close", record_of},
    {"session_info", record_of},
    {"pause", record_of},
    {"cdp_url", cdp_url},
    {"confirm", record_of},  // a confirmed command's own answer is shown instead (answer.cpp)
    {"deny", record_of},
    // Navigation and page
    {"navigate", page},
    {"back", summary},
    {"forward", summary},
    {"reload", summary},
    {"url", summary},
    {"title", summary},
    {"content", html},
    {"setcontent", record_of},
    {"pushstate", summary},
    {"read", content},
    // Snapshot and element references
    {"snapshot", snapshot},
    {"a11y", audit},
    {"diff_snapshot", diff},
    {"diff_url", diff_urls},
    // Interaction
    {"click", record_of},
    {"dblclick", record_of},
    {"hover", record_of},
    {"fill", record_of},
    {"type", record_of},
    {"press", record_of},
    {"keydown", record_of},
    {"keyup", record_of},
    {"keyboard", record_of},
    {"inserttext", record_of},
    {"input_keyboard", record_of},
    {"clipboard", summary},
    {"focus", record_of},
    {"check", record_of},
    {"uncheck", record_of},
    {"select", record_of},
    {"multiselect", record_of},
    {"clear", record_of},
    {"selectall", record_of},
    {"setvalue", record_of},
    {"upload", record_of},
    {"dispatch", record_of},
    {"scroll", record_of},
    {"scrollintoview", record_of},
    {"highlight", record_of},
    {"drag", record_of},
    {"mousemove", record_of},
    {"mousedown", record_of},
    {"mouseup", record_of},
    {"wheel", record_of},
    {"input_mouse", record_of},
    {"tap", record_of},
    {"swipe", record_of},
    {"input_touch", record_of},
    // Finding elements
    {"getbyrole", summary},
    {"getbytext", summary},
    {"getbylabel", summary},
    {"getbyplaceholder", summary},
    {"getbyalttext", summary},
    {"getbytitle", summary},
    {"getbytestid", summary},
    {"nth", summary},
    {"find", elements},
    // Reading the page
    {"gettext", summary},
    {"innertext", summary},
    {"innerhtml", html},
    {"inputvalue", summary},
    {"getattribute", summary},
    {"count", count},
    {"boundingbox", bounding_box},
    {"styles", styles},
    {"isvisible", visible},
    {"isenabled", enabled},
    {"ischecked", checked},
    {"evaluate", summary},
    {"evalhandle", record_of},
    // Waiting
    {"wait", wait},
    {"waitforurl", summary},
    {"waitforloadstate", record_of},
    {"waitforfunction", summary},
    // Tabs, windows, frames and dialogs
    {"tab_list", tabs},
    {"tab_new", tab},
    {"tab_switch", tab},
    {"tab_close", record_of},
    {"bringtofront", record_of},
    {"window_new", record_of},
    {"frame", frames},
    {"mainframe", record_of},
    {"dialog", dialog},
    // Screenshots, PDF and measurements
    {"screenshot", screenshot},
    {"diff_screenshot", record_of},
    {"pdf", file},
    {"vitals", vitals},
    {"trace_start", record_of},
    {"trace_stop", file},
    {"profiler_start", record_of},
    {"profiler_stop", file},
    {"recording_start", file},
    {"recording_restart", file},
    {"recording_stop", file},
    {"video_start", record_of},
    {"video_stop", file},
    // Network
    {"route", record_of},
    {"unroute", record_of},
    {"requests", requests},
    {"request_detail", request_detail},
    {"responsebody", body},
    {"headers", record_of},
    {"offline", record_of},
    {"credentials", record_of},
    {"har_start", record_of},
    {"har_stop", file},
    {"console", console_messages},
    {"errors", page_errors},
    {"download", file},
    {"waitfordownload", file},
    // Emulation
    {"viewport", record_of},
    {"device", record_of},
    {"geolocation", record_of},
    {"timezone", record_of},
    {"locale", record_of},
    {"emulatemedia", record_of},
    {"user_agent", record_of},
    {"permissions", record_of},
    // Scripts
    {"addscript", record_of},
    {"addstyle", record_of},
    {"addinitscript", record_of},
    {"removeinitscript", record_of},
    {"expose", record_of},
    // Cookies, storage and saved state
    {"cookies_get", cookies},
    {"cookies_set", record_of},
    {"cookies_clear", record_of},
    {"storage_get", storage},
    {"storage_set", record_of},
    {"storage_clear", record_of},
    {"state_save", file},
    {"state_load", record_of},
    {"state_list", state_files},
    {"state_show", summary_line},
    {"state_clear", record_of},
    {"state_clean", record_of},
    {"state_rename", record_of},
    // Credentials
    {"auth_save", record_of},
    {"auth_login", record_of},
    {"auth_show", profile},
    {"auth_list", profiles},
    {"auth_delete", record_of},
    {"credentials_set", record_of},
    {"credentials_get", record_of},
    // React, WebMCP and developer tools
    {"react_tree", react_tree},
    {"react_inspect", record_of},
    {"react_renders_start", message},
    {"react_renders_stop", report},
    {"react_suspense", report},
    {"webmcp_list", tools},
    {"webmcp_invoke", invocation},
    {"webmcp_result", invocation},
    {"webmcp_cancel", invocation},
    {"inspect", summary},
    {"stream_enable", record_of},
    {"stream_status", record_of},
    {"stream_disable", record_of},
    {"screencast_start", record_of},
    {"screencast_stop", record_of},
};

}  // namespace

std::span<const Renderer> renderers() { return kRenderers; }

std::string render_data(const Json& data, const RenderContext& context) {
  const std::string action = text_at(context.command, "action");
  for (const auto& row : kRenderers)
    if (row.action == action) return row.render(data, context);
  return summary(data, context);
}

std::optional<Json> follow_up(const Json& command, const Json& answer) {
  if (text_at(command, "action") != "wait" || text_at(at(answer, "data"), "waited") != "url") return std::nullopt;
  Json url = {{"action", "url"}};
  for (const auto& global : command_table().globals)
    if (!global.key.empty() && command.contains(global.key)) url[std::string(global.key)] = command[global.key];
  return url;
}

}  // namespace corvane::cli
