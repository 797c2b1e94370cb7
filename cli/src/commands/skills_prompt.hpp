#pragma once
// The chat's system prompt: fixed instructions for using the corvane tool,
// followed by the skill documents of the embedded catalogue.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::commands {

// Skill names in prompt order, and the catalogue path of each document
// ("core/SKILL.md" stands for corvane, "<name>/SKILL.md" for the others).
struct SkillSource {
  std::string_view name;
  std::string_view path;
};
inline constexpr SkillSource kSkills[] = {{"corvane", "core/SKILL.md"},
                                          {"slack", "slack/SKILL.md"},
                                          {"electron", "electron/SKILL.md"},
                                          {"dogfood", "dogfood/SKILL.md"},
                                          {"agentcore", "agentcore/SKILL.md"}};

using Skill = std::pair<std::string, std::string>;  // name, document

// The text without the front matter that opens it between two "---"
// markers, and without the line breaks right after the closing one.
std::string strip_frontmatter(std::string_view text);

// The documents of `catalogue` (the catalogue's JSON text), in skill order,
// missing ones left out; none at all without the corvane skill.
std::vector<Skill> load_skills(std::string_view catalogue);

// The instructions, a line feed, then one "<skill name=…>" block per skill.
std::string build_system_prompt(const std::vector<Skill>& skills);

// The prompt from the embedded catalogue, built on the first call.
const std::string& get_system_prompt();

}  // namespace corvane::commands
