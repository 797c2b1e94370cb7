#include "cli/src/commands/tool_output.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/src/util/base64.hpp"
#include "cli/src/util/image.hpp"
#include "cli/src/util/json.hpp"
#include "tests/support/scoped_env.hpp"

namespace corvane::commands {
namespace {

namespace fs = std::filesystem;

std::string png(std::uint32_t width, std::uint32_t height) {
  image::Rgba picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 200)};
  return *image::encode_png(picture);
}

// HOME in a scratch directory, with the engine's screenshot directory in it.
struct OutputHome {
  testing::ScratchDir scratch;
  testing::ScopedEnv env{"HOME", scratch.path().string()};
  fs::path shots = scratch.path() / ".corvane" / "tmp" / "screenshots";
  OutputHome() { fs::create_directories(shots); }
};

struct Enriched {
  std::string media;
  std::string bytes;
  std::string text;
};

std::optional<Enriched> enriched(const std::string& result) {
  auto value = json::parse(result);
  if (!value || !value->is_object()) return std::nullopt;
  const std::string url = (*value)["image"];
  const auto comma = url.find(";base64,");
  if (!url.starts_with("data:") || comma == std::string::npos) return std::nullopt;
  return Enriched{url.substr(5, comma - 5), *util::decode_base64(url.substr(comma + 8)), (*value)["text"]};
}

TEST(ToolOutput, AScreenshotInTheOutputDirectoryBecomesAJpegAtMost1024Wide) {
  OutputHome home;
  const fs::path shot = home.shots / "shot.PNG";
  home.scratch.write(fs::relative(shot, home.scratch.path()).string(), png(2000, 500));
  const std::string output = "Screenshot saved to " + shot.string() + "\r\nmore";

  auto result = enriched(enrich_tool_output(output));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->media, "image/jpeg");
  EXPECT_EQ(result->text, output);
  auto picture = image::decode(result->bytes);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 1024u);
  EXPECT_EQ(picture->height, 256u);
  EXPECT_TRUE(result->bytes.starts_with("\xff\xd8\xff"));
}

TEST(ToolOutput, ASmallPictureIsReencodedWithoutScaling) {
  OutputHome home;
  const fs::path shot = home.scratch.write(".corvane/tmp/screenshots/my shot.jpeg", png(300, 200));
  auto result = enriched(enrich_tool_output("first line\n  " + shot.string() + "  \n"));
  ASSERT_TRUE(result);
  auto picture = image::decode(result->bytes);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 300u);
  EXPECT_EQ(result->media, "image/jpeg");
}

TEST(ToolOutput, AFileThatIsNoPictureIsSentAsItIs) {
  OutputHome home;
  const struct {
    std::string name, media;
  } cases[] = {{"broken.PNG", "image/png"}, {"broken.jpg", "image/jpeg"}};
  for (const auto& c : cases) {
    const fs::path file = home.scratch.write(".corvane/tmp/screenshots/" + c.name, "not a picture");
    auto result = enriched(enrich_tool_output("Saved: " + file.string()));
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->media, c.media);
    EXPECT_EQ(result->bytes, "not a picture");
  }
}

TEST(ToolOutput, OtherPathsLeaveTheOutputUnchanged) {
  OutputHome home;
  const fs::path outside = home.scratch.write("elsewhere/shot.png", png(50, 50));
  const fs::path link = home.shots / "link.png";
  fs::create_symlink(outside, link);
  const fs::path escape = home.shots / ".." / ".." / ".." / "elsewhere" / "shot.png";
  const fs::path big = home.shots / "big.png";
  home.scratch.write(fs::relative(big, home.scratch.path()).string(), png(4, 4));
  fs::resize_file(big, kMaxEnrichedFileBytes + 1);
  const fs::path folder = home.shots / "folder.png";
  fs::create_directories(folder);
  for (const std::string& output :
       {"Saved to " + outside.string(), "Saved to " + link.string(), "Saved to " + escape.string(),
        "Saved to " + big.string(), "Saved to " + folder.string(), "Saved to " + (home.shots / "missing.png").string(),
        std::string("no picture here"), std::string()})
    EXPECT_EQ(enrich_tool_output(output), output) << output;
}

}  // namespace
}  // namespace corvane::commands
