// html_to_markdownish on a generated documentation page of about 2 MB:
// headings, paragraphs with inline markup, lists, code blocks, tables and
// scripts. Prints one JSON line with the median time and the throughput.
//
//   markdownish_bench --write PAGE     writes the page (for the other side)
//   markdownish_bench [--page PAGE]    converts PAGE (default: the generated page)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/src/read/markdownish.hpp"

namespace {

// Nothing here is random, so the same target gives the same bytes, and a page saved with --write
// equals the one generated by default. The size is checked only between sections: the last section
// is always completed and the closing tags follow, so the page ends somewhat larger than
// target_bytes.
std::string documentation_page(std::size_t target_bytes) {
  std::string page = "<!DOCTYPE html><html><head><title>Reference</title><style>body{margin:0}</style>"
                     "<script>window.analytics = {queue: []};</script></head><body><nav><ul>";
  for (int i = 0; i < 40; ++i) page += fmt::format("<li><a href=\"/docs/s{0}\">Section {0}</a></li>", i);
  page += "</ul></nav><main>";
  for (int section = 0; page.size() < target_bytes; ++section) {
    page += fmt::format("<section id=\"s{0}\"><h2>Section {0}: configuring the widget</h2>", section);
    for (int p = 0; p < 3; ++p)
      page += fmt::format(
          "<p>The <code>widget.configure()</code> call takes an <em>options</em> object &amp; returns a "
          "<strong>promise</strong>; see <a href=\"/api/{0}\">the API for item {0}</a> &lt;v{1}&gt; &#169; "
          "&quot;docs&quot;.\n   Values are    checked when the call runs.</p>",
          section, p);
    page += "<h3>Options</h3><ul>";
    for (int i = 0; i < 6; ++i)
      page += fmt::format("<li><code>option{0}</code> &mdash; sets the {0}th thing, default <b>{1}</b></li>", i,
                          i * 7);
    page += "</ul><pre><code class=\"language-js\">";
    // In these format strings a doubled brace prints one literal brace, while {0} is replaced by
    // the number: i = 2 gives "level: 2" inside single braces.
    for (int i = 0; i < 8; ++i)
      page += fmt::format("  const value{0} = await widget.configure({{ level: {0} }});\n", i);
    page += "</code></pre><table><thead><tr><th>Name</th><th>Type</th><th>Default</th></tr></thead><tbody>";
    for (int i = 0; i < 5; ++i)
      page += fmt::format("<tr><td>field{0}</td><td>number</td><td>{0}</td></tr>", i);
    // Joined with plain + instead of fmt::format, so the braces of the JSON are written once here.
    page += "</tbody></table><script type=\"application/json\">{\"section\": " + std::to_string(section) +
            ", \"tracking\": [1, 2, 3]}</script><svg viewBox=\"0 0 10 10\"><path d=\"M0 0L10 10\"/></svg>"
            "</section>";
  }
  page += "</main><footer><p>Generated reference</p></footer></body></html>";
  return page;
}

}  // namespace

// Both options need exactly one path after them. Other argument lists, such as --page alone, fall
// through to the generated page.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string page;
  if (args.size() == 2 && args[0] == "--write") {
    std::ofstream(args[1], std::ios::binary) << documentation_page(2'000'000);
    return 0;
  }
  if (args.size() == 2 && args[0] == "--page") {
    // Binary mode keeps the bytes as they are on disk, so the reported size is that of the file.
    std::ifstream in(args[1], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    page = text.str();
  } else {
    page = documentation_page(2'000'000);
  }
  std::vector<double> ms;
  std::size_t out_bytes = 0;
  // An odd number of runs has a true middle: after sorting, ms[7] has seven values on either side,
  // so no averaging is needed.
  for (int run = 0; run < 15; ++run) {
    auto started = std::chrono::steady_clock::now();
    // The result lives until the end of the loop body, past the second clock reading, so freeing
    // it is not counted.
    std::string text = corvane::read::html_to_markdownish(page);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    out_bytes = text.size();
  }
  std::sort(ms.begin(), ms.end());
  double median = ms[ms.size() / 2];
  // Throughput is input megabytes (10^6 bytes) over median seconds: 2,000,000 bytes in 10 ms give
  // 2 / 0.01 = 200.0. The output size does not enter into it.
  std::printf("%s\n", fmt::format("{{\"side\": \"html_to_markdownish\", \"bytes\": {}, \"out_bytes\": {}, "
                                  "\"median_ms\": {:.2f}, \"mb_per_s\": {:.1f}}}",
                                  page.size(), out_bytes, median, page.size() / 1e6 / (median / 1e3))
                          .c_str());
  return 0;
}
