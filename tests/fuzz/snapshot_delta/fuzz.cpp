// Delta answers between two snapshot texts. Input: the stored text, a NUL,
// the new text. References are read from the texts' "[ref=eN" marks.
// Checked: the hunk turns the stored lines into the new ones, an equal text
// is "unchanged", a delta is smaller than seven tenths of the new text, and
// its reference changes turn the stored references into the new ones.

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "cli/src/native/actions/snapshot/delta.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace corvane;
using json::Json;

namespace {

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// "[ref=eN" marks, each named by the rest of its line.
Json refs_of(const std::string& text) {
  Json refs = Json::object();
  for (const auto& line : split(text)) {
    auto at = line.find("[ref=e");
    if (at == std::string::npos) continue;
    std::size_t end = at + 6;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    refs[line.substr(at + 5, end - at - 5)] = Json{{"name", json::dump(Json(line.substr(end)))}, {"role", "r"}};
  }
  return refs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(fuzz::text_of(data, size));
  auto cut = input.find('\0');
  if (cut == std::string::npos) return 0;
  std::string before = input.substr(0, cut), after = input.substr(cut + 1);

  Json hunk = actions::tree_hunk(before, after);
  auto lines = split(before);
  std::size_t start = hunk["startLine"], deleted = hunk["deleteCount"];
  fuzz::expect(start + deleted <= lines.size(), "a hunk beyond the stored lines");
  std::vector<std::string> patched(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(start));
  for (const auto& line : hunk["lines"]) patched.push_back(line.get<std::string>());
  patched.insert(patched.end(), lines.begin() + static_cast<std::ptrdiff_t>(start + deleted), lines.end());
  fuzz::expect(join(patched) == after, "the hunk does not give the new text");

  // Invalid UTF-8 is written replaced, on both sides of the size rule.
  const Json old_refs = refs_of(before), new_refs = refs_of(after);
  actions::SnapshotRevision stored{"o", "k", before, 4, old_refs};
  Json answer = actions::snapshot_delta_response(stored, 5, after, new_refs, "o")["snapshot"];
  const std::string kind = answer["kind"];
  if (before == after) fuzz::expect(kind == "unchanged", "an equal text is not unchanged");
  if (kind == "full") fuzz::expect(answer["tree"] == after && answer["refs"] == new_refs, "a full answer is not the new text");
  if (kind != "delta") return 0;
  fuzz::expect(json::dump(answer).size() < after.size() * 7 / 10, "a delta that is not small");
  Json refs = old_refs;
  for (const auto& change : answer["changes"]) {
    const std::string ref = change["ref"].get<std::string>().substr(1);
    if (change["op"] == "remove") refs.erase(ref);
    else if (change["op"] == "add") refs[ref] = change["node"];
    else refs[ref][change["field"].get<std::string>()] = change["value"];
  }
  fuzz::expect(refs == new_refs, "the changes do not give the new references");
  return 0;
}
