#pragma once
// The plain rendering of each action's answer: one table, a row per action
// the program sends. The main value where the command reference names one
// (a snapshot's text, a read value, the path of a file the engine wrote),
// else a short summary of the data: a line per listed item (tab, request,
// cookie, frame, box), `key=value` for a record. Page text comes out with its
// control characters escaped; a rendering is never empty.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::cli {

struct RenderContext {
  const nlohmann::json& command;   // the command the answer is for
  const nlohmann::json* followed;  // the data of the `follow_up` command's answer, when it succeeded
};

// The text for standard output, ending with a line feed.
using Render = std::string (*)(const nlohmann::json& data, const RenderContext& context);

struct Renderer {
  std::string_view action;
  Render render;
};

// Every row of the table.
std::span<const Renderer> renderers();

// The rendering of a successful answer's data; an action without a row gets
// the main value, else the record.
std::string render_data(const nlohmann::json& data, const RenderContext& context);

// A command to send after `command` succeeded because its answer lacks what
// its rendering prints: the page's address after a wait for a URL (the
// answer gives the pattern back). It carries the command's global keys.
std::optional<nlohmann::json> follow_up(const nlohmann::json& command, const nlohmann::json& answer);

}  // namespace corvane::cli
