/*
 * Turns the embedded catalogue's JSON into one prompt string. load_skills picks documents by path
 * in the order of kSkills, build_system_prompt cleans each one and appends it to the instructions,
 * and get_system_prompt keeps the result for the rest of the process. A catalogue that does not
 * parse to an array yields no skills, and the prompt then holds just the instructions and a line
 * feed.
 */
#include "cli/src/commands/skills_prompt.hpp"

#include <fmt/format.h>

#include "cli/src/commands/skill_catalogue.hpp"
#include "cli/src/util/json.hpp"
#include "cli/src/util/text.hpp"

namespace corvane::commands {
namespace {

constexpr std::string_view kInstructions =
    "You are an assistant that controls a web browser through corvane, a browser automation tool. "
    "A browser session is already active, and you can create further sessions when a task needs them.\n"
    "\n"
    "Rules:\n"
    "- Perform every browser action through the corvane tool. Never claim to have done something you did not do "
    "with a tool call.\n"
    "- When asked to do something, call the tool first, then describe the result.\n"
    "- If a request is beyond what you can do (for example operations on the system itself), say so honestly; do "
    "not improvise or pretend.\n"
    "- Use one tool call per command; never chain commands with \"&&\" or \";\".\n"
    "- Never add \"--json\".\n"
    "- Run no programs other than corvane.\n"
    "- Keep your answers concise.\n"
    "- For screenshots, leave out the path argument so the default location is used. Screenshots are already "
    "shown to the user inline: do not show them again with markdown image syntax or refer to them as images.\n"
    "- To create a new session, add \"--session <name>\" to any command, for example: corvane open "
    "https://example.com --session research. A session that does not exist is created automatically.\n"
    "- To choose another browser engine, add \"--engine <engine>\", for example: corvane open https://example.com "
    "--engine lightpanda. The supported engines are chrome (the default) and lightpanda.\n"
    "\n"
    "The skill references below describe corvane's capabilities in detail; let them guide which commands you "
    "choose and how you approach each task.";

}  // namespace

// The closing marker is the first "---" from offset 3 on, wherever in a line it stands:
// "---\nname: a\n---\n\n# T" gives "# T". Without a closing marker the text comes back whole.
std::string strip_frontmatter(std::string_view text) {
  if (!text.starts_with("---")) return std::string(text);
  const std::size_t close = text.find("---", 3);
  if (close == std::string_view::npos) return std::string(text);
  std::size_t rest = close + 3;
  while (rest < text.size() && (text[rest] == '\r' || text[rest] == '\n')) ++rest;
  return std::string(text.substr(rest));
}

std::vector<Skill> load_skills(std::string_view catalogue) {
  std::vector<Skill> skills;
  auto documents = json::parse(catalogue);
  if (!documents || !documents->is_array()) return skills;
  // The first entry with this path decides: when it yields no content, a later duplicate is not
  // tried.
  const auto document = [&](std::string_view path) -> const std::string* {
    for (const auto& entry : *documents) {
      const std::string* at = json::text_member(entry, "path");
      if (at && *at == path) return json::text_member(entry, "content");
    }
    return nullptr;
  };
  // Index 0 must stay the corvane skill, because this check drops the other documents when the
  // first one is missing.
  if (!document(kSkills[0].path)) return skills;
  for (const SkillSource& skill : kSkills)
    if (const std::string* text = document(skill.path)) skills.emplace_back(skill.name, *text);
  return skills;
}

std::string build_system_prompt(const std::vector<Skill>& skills) {
  std::string prompt(kInstructions);
  prompt += '\n';
  // Front matter is removed before trimming, since the trim also has to catch white space that
  // stood behind the closing marker.
  for (const auto& [name, text] : skills)
    prompt += fmt::format("\n\n<skill name=\"{}\">\n{}\n</skill>", name, util::trim_unicode(strip_frontmatter(text)));
  return prompt;
}

const std::string& get_system_prompt() {
  // Built once; concurrent first callers wait for the one build.
  static const std::string prompt = build_system_prompt(load_skills(skill_data_json()));
  return prompt;
}

}  // namespace corvane::commands
