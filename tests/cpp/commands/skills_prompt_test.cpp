#include "cli/src/commands/skills_prompt.hpp"

#include <gtest/gtest.h>

#include "cli/src/commands/skill_catalogue.hpp"
#include "cli/src/util/json.hpp"

namespace corvane::commands {
namespace {

using json::Json;

std::string catalogue(std::initializer_list<std::pair<std::string, std::string>> documents) {
  Json list = Json::array();
  for (const auto& [path, content] : documents) list.push_back(Json{{"content", content}, {"path", path}});
  return json::dump(list);
}

TEST(SkillsPrompt, StripsFrontMatter) {
  const struct {
    std::string_view text, stripped;
  } cases[] = {
      {"---\ntitle: x\n---\n\nBody", "Body"},
      {"---\r\ntitle: x\r\n---\r\n\r\nBody\n", "Body\n"},
      {"---\nno end", "---\nno end"},
      {"Intro\n---\nx", "Intro\n---\nx"},
      {"------rest", "rest"},
      {"---\nname: only\n---", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_frontmatter(c.text), c.stripped) << c.text;
}

TEST(SkillsPrompt, LoadsSkillsInOrderOnlyWithTheCorvaneSkill) {
  const auto names = [](const std::vector<Skill>& skills) {
    std::vector<std::string> out;
    for (const auto& skill : skills) out.push_back(skill.first);
    return out;
  };
  const std::string with_core = catalogue({{"dogfood/SKILL.md", "d"},
                                           {"core/SKILL.md", "c"},
                                           {"core/references/x.md", "r"},
                                           {"slack/SKILL.md", "s"},
                                           {"slack/notes.md", "n"}});
  EXPECT_EQ(names(load_skills(with_core)), (std::vector<std::string>{"corvane", "slack", "dogfood"}));
  EXPECT_EQ(load_skills(with_core)[0].second, "c");

  EXPECT_TRUE(load_skills(catalogue({{"slack/SKILL.md", "s"}, {"dogfood/SKILL.md", "d"}})).empty());
  EXPECT_TRUE(load_skills("[]").empty());
  EXPECT_TRUE(load_skills("not json").empty());
}

TEST(SkillsPrompt, PutsEachSkillInATagAfterTheInstructions) {
  const std::string bare = build_system_prompt({});
  ASSERT_TRUE(bare.ends_with("\n"));
  EXPECT_FALSE(bare.ends_with("\n\n"));
  for (std::string_view rule : {"\"&&\"", "--json", "--session <name>", "--engine <engine>", "lightpanda", "corvane open"})
    EXPECT_NE(bare.find(rule), std::string::npos) << rule;

  const std::string prompt =
      build_system_prompt({{"corvane", "---\nname: corvane\n---\n\n  Use it.  \n"}, {"slack", "---\nname: slack\n---\n"}});
  EXPECT_EQ(prompt, bare + "\n\n<skill name=\"corvane\">\nUse it.\n</skill>\n\n<skill name=\"slack\">\n\n</skill>");
}

TEST(SkillsPrompt, ComesFromTheEmbeddedCatalogueOnce) {
  const std::string& prompt = get_system_prompt();
  EXPECT_EQ(&prompt, &get_system_prompt());
  EXPECT_EQ(prompt, build_system_prompt(load_skills(skill_data_json())));
}

}  // namespace
}  // namespace corvane::commands
