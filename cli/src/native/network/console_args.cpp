/*
 * Renders the remote objects of a console call as text. The line formatter walks the argument
 * array and joins what the single-argument formatter returns. That one tries its forms in a fixed
 * order, from undefined and null through a plain value and a property preview to the description,
 * and takes the first that fits.
 */
#include "cli/src/native/network/console_args.hpp"

#include <fmt/format.h>

namespace corvane::network {

using Json = json::Json;

namespace {

const std::string* text_of(const Json& object, std::string_view key) { return json::text_member(object, key); }

bool has_text(const Json& object, std::string_view key, std::string_view text) {
  const std::string* found = text_of(object, key);
  return found && *found == text;
}

// One property of a preview: its value, quoted when it is a string, after
// its name outside arrays. Null when it has no text value.
std::optional<std::string> preview_property(const Json& property, bool array) {
  const std::string* value = text_of(property, "value");
  if (!value) return std::nullopt;
  std::string item;
  if (!array) {
    const std::string* name = text_of(property, "name");
    // A property without a name still shows its value, as "?: 1".
    item = (name ? *name : std::string("?")) + ": ";
  }
  if (has_text(property, "type", "string")) item += '"' + *value + '"';
  else item += *value;
  return item;
}

std::optional<std::string> description_of(const Json& arg) {
  const std::string* description = text_of(arg, "description");
  return description ? std::optional<std::string>(*description) : std::nullopt;
}

}  // namespace

std::optional<std::string> format_console_arg(const Json& arg) {
  if (!arg.is_object()) return std::nullopt;
  // An undefined argument carries no value member, so it has to be recognised by its type before
  // the value is looked up.
  if (has_text(arg, "type", "undefined")) return "undefined";
  if (has_text(arg, "subtype", "null")) return "null";
  if (auto value = arg.find("value"); value != arg.end()) {
    if (value->is_null()) return "null";
    if (value->is_string()) return value->get<std::string>();
    return json::dump(*value);
  }
  if (auto preview = arg.find("preview"); preview != arg.end() && preview->is_object()) {
    const std::string* kind = text_of(*preview, "subtype");
    // The content of these kinds sits in the preview's entries, not its properties, so a property
    // list would not show it.
    if (kind && (*kind == "map" || *kind == "set" || *kind == "weakmap" || *kind == "weakset"))
      return description_of(arg);
    if (const Json* properties = json::member(*preview, "properties"); properties && properties->is_array()) {
      const bool array = has_text(arg, "subtype", "array") || (kind && *kind == "array");
      std::string items;
      for (const Json& property : *properties) {
        auto item = preview_property(property, array);
        // Skipped before the separator is added, so a left-out property leaves no stray comma.
        if (!item) continue;
        if (!items.empty()) items += ", ";
        items += *item;
      }
      if (const Json* overflow = json::member(*preview, "overflow"); overflow && *overflow == Json(true))
        items = fmt::format("{}, ...", items);
      return array ? "[" + items + "]" : "{" + items + "}";
    }
  }
  return description_of(arg);
}

std::string format_console_args(const Json& args) {
  std::string line;
  if (!args.is_array()) return line;
  bool first = true;
  for (const Json& arg : args) {
    auto text = format_console_arg(arg);
    if (!text) continue;
    // A flag rather than a test for an empty line: an empty string argument renders to no
    // characters but still counts, so "" and "a" give a space and then a.
    if (!first) line += ' ';
    line += *text;
    first = false;
  }
  return line;
}

}  // namespace corvane::network
