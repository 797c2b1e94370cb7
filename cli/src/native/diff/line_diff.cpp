#include "cli/src/native/diff/line_diff.hpp"

#include <dtl/dtl.hpp>

namespace corvane::diff {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::vector<LineEdit> edit_script(const std::vector<std::string_view>& before,
                                  const std::vector<std::string_view>& after) {
  std::vector<LineEdit> script;
  if (before.empty() || after.empty()) {
    // dtl needs a path to walk; one side empty is all removals or insertions.
    for (std::size_t i = 0; i < before.size(); ++i) script.push_back({LineOp::remove, i, 0});
    for (std::size_t i = 0; i < after.size(); ++i) script.push_back({LineOp::insert, 0, i});
    return script;
  }
  dtl::Diff<std::string_view, std::vector<std::string_view>> diff(before, after, /*deletesFirst=*/true);
  diff.compose();
  const auto steps = diff.getSes().getSequence();
  script.reserve(steps.size());
  // dtl numbers lines from 1.
  for (const auto& [line, info] : steps) {
    switch (info.type) {
      case dtl::SES_COMMON:
        script.push_back({LineOp::keep, std::size_t(info.beforeIdx - 1), std::size_t(info.afterIdx - 1)});
        break;
      case dtl::SES_DELETE:
        script.push_back({LineOp::remove, std::size_t(info.beforeIdx - 1), 0});
        break;
      case dtl::SES_ADD:
        script.push_back({LineOp::insert, 0, std::size_t(info.afterIdx - 1)});
        break;
    }
  }
  return script;
}

}  // namespace corvane::diff
