// Searching a protocol frame tree by frame name and URL.

#include <gtest/gtest.h>

#include "cli/src/native/actions/page/frames.hpp"

namespace corvane::actions {
namespace {

Json node(Json frame, Json children = nullptr) {
  Json out{{"frame", std::move(frame)}};
  if (!children.is_null()) out["childFrames"] = std::move(children);
  return out;
}

// top ─ a (name "alpha", /child-a) ─ c (name "inner", /child-c)
//     ├ (no text id, name "ghost") ─ g (name "under-ghost")
//     └ b (no name, /child-b?inner)
Json tree() {
  return node({{"id", "top"}, {"name", ""}, {"url", "http://h/top"}},
              Json::array({node({{"id", "a"}, {"name", "alpha"}, {"url", "http://h/child-a"}},
                                Json::array({node({{"id", "c"}, {"name", "inner"}, {"url", "http://h/child-c"}})})),
                           node({{"id", 7}, {"name", "ghost"}, {"url", "http://h/ghost"}},
                                Json::array({node({{"id", "g"}, {"name", "under-ghost"}, {"url", "http://h/g"}})})),
                           node({{"id", "b"}, {"url", "http://h/child-b?inner"}})}));
}

TEST(FrameSearch, FirstInPreOrderMatchingNameOrUrl) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> url;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"alpha", std::nullopt, "a"},
      {"inner", std::nullopt, "c"},
      {std::nullopt, "child-b", "b"},
      {std::nullopt, "CHILD-B", std::nullopt},  // letter case counts
      {"Alpha", std::nullopt, std::nullopt},
      // Either test, node by node: the URL match of "a" comes before the exact name of "c".
      {"inner", "child-", "a"},
      {std::nullopt, "", "top"},       // every URL contains the empty text
      {"", std::nullopt, "top"},       // the first frame with an empty name
      {"ghost", std::nullopt, std::nullopt},  // no text id: skipped ...
      {"under-ghost", std::nullopt, std::nullopt},  // ... with its descendants
      {std::nullopt, std::nullopt, std::nullopt},
  };
  const Json t = tree();
  for (const auto& c : cases)
    EXPECT_EQ(find_frame(t, c.name, c.url), c.found) << c.name.value_or("-") << " / " << c.url.value_or("-");
}

TEST(FrameSearch, SubtreeByFrameId) {
  const Json t = tree();
  ASSERT_NE(frame_subtree(t, "a"), nullptr);
  EXPECT_EQ(find_frame(*frame_subtree(t, "a"), std::nullopt, "child-b"), std::nullopt);
  EXPECT_EQ(find_frame(*frame_subtree(t, "a"), "inner", std::nullopt), "c");
  EXPECT_EQ(frame_subtree(t, "top"), &t);
  EXPECT_EQ(frame_subtree(t, "missing"), nullptr);
  EXPECT_EQ(frame_subtree(Json(nullptr), "a"), nullptr);
  EXPECT_EQ(find_frame(Json(nullptr), "a", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace corvane::actions
