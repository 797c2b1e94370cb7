/*
 * Checks the conversion of HTML to a simple form of markdown, and the white-space normalisation
 * that can also be run on its own. Elements such as scripts are removed with their content, the
 * remaining tags become line breaks and markers, character references are decoded, and white space
 * is then reduced outside fenced blocks. A second table covers the escaping of document text that
 * markdown would otherwise take for syntax. The cases compare whole outputs, so they fix blank
 * lines and trailing space as well as words.
 */
#include "cli/src/read/markdownish.hpp"

#include <gtest/gtest.h>

namespace corvane::read {
namespace {

// Shared by the three tests below, so a change to its fields affects each table.
struct Case {
  // Printed when a row fails; it has no part in the conversion.
  const char* what;
  // The input. In the normalisation test it holds text that is already markdown, not HTML.
  std::string html;
  std::string expected;
};

// The order of the steps shows in the results. Tags are dropped before references are decoded, so
// "a &lt; b" comes out as "a < b", while a literal "<" opens a tag that never closes and takes the
// rest of the text with it. Decoding happens once: "&amp;lt;" becomes "&lt;" and stops there.
// Removal of scripts and the like comes before both and ends at the first exact closing tag, so
// "</script >" does not end it and a nested style element leaves the text after the inner closing
// tag.
TEST(HtmlToMarkdownish, ConvertsByTheFourPasses) {
  // Numeric references follow HTML's rules: 150 is 0x96, which windows-1252 reads as an en dash,
  // hence the bytes E2 80 93; 0x81 has no character there and stays U+0081. Zero, surrogates and
  // numbers above 0x10FFFF become U+FFFD, also when the number has many digits. Legacy names such
  // as "copy" work without a semicolon, and the longest known name wins, so "&notit;" becomes the
  // not sign followed by "it;". A bullet waits for its item's first text; a heading replaces a
  // bullet still waiting, and a pre block leaves it on a line of its own.
  const Case cases[] = {
      {"paragraphs", "<p>one</p><p>two</p>", "one\n\ntwo"},
      {"line breaks inside a paragraph stay", "<p>a\nb</p>", "a\nb"},
      {"heading", "<h2>Title</h2>", "## Title"},
      {"heading text on the next line", "<h2>\nTitle</h2>", "##\nTitle"},
      {"list items", "<ul><li>a</li><li>b</li></ul>", "- a\n\n- b"},
      {"a list item's first paragraph on its bullet line",
       "<ul>\n<li>\n  <p>one</p>\n  <p>more</p>\n</li>\n<li><a href=x><p>two</p></a></li>\n<li>three<p>four</p></li></ul>",
       "- one\n\nmore\n\n- two\n\n- three\n\nfour"},
      {"a list item's leading white space never ends its first line",
       "<ul>\n  <li>\n    <a href=x>Show Source\n    </a>\n  </li>\n  <li>\n  \t\n last", "- Show Source\n\n- last"},
      {"nested inline elements at an item's start",
       "<li>\n <span>\n  <a href=x>\n<code>os</code></a> \xE2\x80\x94 files</span></li>", "- os \xE2\x80\x94 files"},
      {"an item starting with block elements", "<li>\n  <div>\n <div></div><p>\n  text</p></div>\n <br>b</li>",
       "- text\n\nb"},
      {"nested lists", "<ul><li>\n  <a>Parent</a>\n  <ul>\n    <li>\n      <a>Child</a></li>\n  </ul></li></ul>",
       "- Parent\n\n- Child"},
      {"an item starting with a nested list", "<li>\n<ul>\n<li>\n x</li></ul></li>", "- - x"},
      {"an item without text is an empty bullet", "<li>\n  <img src=x>\n</li>\n<li><br></li><li>b</li>",
       "-\n\n-\n\n- b"},
      {"a heading takes the place of a bullet without text",
       "<ol><li><h2>General</h2><ol><li><a name=x></a>\n <h3>What</h3><p>text</p></li></ol></li></ol>",
       "## General\n\n### What\n\ntext"},
      {"a pre block ends the line of a bullet without text", "<li>\n<pre>  code</pre></li>", "-\n\n```\n  code\n```"},
      {"a list item inside a pre block keeps its white space", "<pre><li>  x</pre>", "```\n\n-   x\n```"},
      {"inline tags run together", "<b>a</b><i>b</i> <span>c</span>", "ab c"},
      {"table cells run together", "<table><tr><td>a</td><td>b</td></tr></table>", "ab"},
      {"literal less-than ends the text", "<p>a < b</p>", "a"},
      {"escaped less-than survives", "<p>a &lt; b</p>", "a < b"},
      {"literal greater-than stays", "<p>a > b</p>", "a > b"},
      {"one decoding only", "&amp;lt;", "&lt;"},
      {"unknown name stays as written", "&bogus; &ampx", "&bogus; &x"},
      {"decimal reference", "&#65;", "A"},
      {"hex reference", "&#x41;&#X42;", "AB"},
      {"surrogate, zero and out of range are replacement characters", "&#xD800;&#0;&#x110000;&#99999999999;",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"numbers 0x80 to 0x9F read as windows-1252", "&#150;&#x80;&#x81;", "\xE2\x80\x93\xE2\x82\xAC\xC2\x81"},
      {"number without semicolon ends at its digits", "&#65B &#x41g", "AB Ag"},
      {"number without digits stays", "&#+65; &#x; &#", "&#+65; &#x; &#"},
      {"named references of the whole table", "&copy; 2024 &ndash; &hellip;&NotNestedGreaterGreater;&CounterClockwiseContourIntegral;",
       "\xC2\xA9 2024 \xE2\x80\x93 \xE2\x80\xA6\xE2\xAA\xA2\xCC\xB8\xE2\x88\xB3"},
      {"a reference longer than its text", "&nGt;&nLt;", "\xE2\x89\xAB\xE2\x83\x92\xE2\x89\xAA\xE2\x83\x92"},
      {"legacy names stand without semicolon", "&copy2024 &notit; &amp", "\xC2\xA9" "2024 \xC2\xACit; &"},
      {"ampersand and space", "a & b", "a & b"},
      {"ampersand starts a new reference", "&&amp;", "&&"},
      {"long unknown name stays", "&abcdefghijklmnopqrstuvwxyzabcdefghij;", "&abcdefghijklmnopqrstuvwxyzabcdefghij;"},
      {"nbsp is a plain space", "a&nbsp;b", "a b"},
      {"names are case-sensitive", "&AMP; &Amp;", "& &Amp;"},
      {"upper-case script removed", "a<SCRIPT>x()</ScRiPt>b", "ab"},
      {"closing script with a space is not one", "a<script>x</script >b", "a"},
      {"well-formed closing tag after it ends the removal", "a<script>x</script >y</script>b", "ab"},
      {"first closing tag ends nested removal", "<style>a<style>b</style>c</style>", "c"},
      {"scripts is not script", "<scripts>x</scripts>", "x"},
      {"header is not head", "<header>x</header>", "x"},
      {"head and its title go", "<html><head><title>T</title></head><body>x</body></html>", "x"},
      {"unclosed removed element drops the rest", "a<svg><path>b", "a"},
      {"opening tag without > drops the rest", "a<noscript", "a"},
      {"pre keeps structure and indentation",
       "<pre>  line 1\n\n\n    line 2</pre>", "```\n  line 1\n\n    line 2\n```"},
      {"unclosed pre is fenced at the end", "<pre>x", "```\nx\n```"},
      {"a fence line in text switches the state", "```\n  a   b\n```\n  c   d", "```\n  a   b\n```\nc d"},
      {"comment ends at its first >", "a<!-- b > c -->d", "a c -->d"},
      {"doctype and processing instructions vanish", "<!DOCTYPE html><?xml x?>a", "a"},
      {"only markup", "<div><span></span></div>", ""},
      {"only removed elements", "<script>x</script><style>y</style>", ""},
      {"br with a slash opens", "a<br/>b", "a\nb"},
      {"heading level 6", "<H6 class=x>t</H6>", "###### t"},
      {"white space collapsed", "<p>  a \t  b  </p>", "a b"},
      {"unicode space collapsed", "<p>a\xC2\xA0\xE3\x80\x80" "b</p>", "a b"},
      {"tag without > loses the rest", "a <b", "a"},
      {"blank lines reduced to one", "<p>a</p>\n\n\n\n<p>b</p>", "a\n\nb"},
  };
  // Rows share no state, so the loop goes on after a failure and reports each failing row under
  // its description.
  for (const auto& c : cases) EXPECT_EQ(html_to_markdownish(c.html), c.expected) << c.what;
}

// Text of the document that markdown would read as syntax comes out
// escaped, so that it reads as the text it is; the tags' own structure and
// preformatted blocks stay as they are.
TEST(HtmlToMarkdownish, EscapesTextThatReadsAsMarkdown) {
  // Escaping depends on position. A list, heading or quote marker is escaped only at the start of
  // a line and only where markdown would accept it: "#include" has no space after the sign, and
  // "12345678901." has eleven digits where an ordered list allows nine. Underscores inside
  // "snake_case" and the star in "2 * 3" cannot open emphasis and stay, while "__name__" and
  // "*args" are escaped. A backslash is doubled only before punctuation, so "\dir" is left alone.
  // Heading text follows its own marker and needs no line-start escape.
  const Case cases[] = {
      {"inline code at a line's start",
       "<p>all characters from the leftmost such\n<code>#</code> through the end of the line are ignored.</p>"
       "<p>A list marker\n<code>-</code> starts a line, and\n<code>1.</code> too.</p>",
       "all characters from the leftmost such\n\\# through the end of the line are ignored.\n\n"
       "A list marker\n\\- starts a line, and\n1\\. too."},
      {"bullets and a quote at a block's start", "<p>* operator</p><p>+ x</p><div>&gt; quoted</div><p>2) two</p>",
       "\\* operator\n\n\\+ x\n\n\\> quoted\n\n2\\) two"},
      {"white space before the syntax", "<p>\n \t # x\n&nbsp;- y</p>", "\\# x\n\\- y"},
      {"a list item's text starts a block", "<ul><li># one</li><li>1. two</li></ul>", "- \\# one\n\n- 1\\. two"},
      {"rules and underlines", "<p>a<br>===<br>- - -<br>___</p>", "a\n\\===\n\\- - -\n\\_\\_\\_"},
      {"emphasis outside words", "<p>__name__ of snake_case and *args, 2 * 3</p>",
       "\\_\\_name\\_\\_ of snake_case and \\*args, 2 * 3"},
      {"a link's text before its target", "<p>[.](..) [a][b] list[0]</p>", "[.\\](..) [a\\][b] list[0]"},
      {"a backslash that would escape", "<p>C:\\dir \\# x</p>", "C:\\dir \\\\# x"},
      {"no syntax without its space", "<p>#include &lt;x&gt;<br>-1 and 3.14<br>12345678901. x</p>",
       "#include <x>\n-1 and 3.14\n12345678901. x"},
      {"a heading's text is its own", "<h2># 1 and - x</h2>", "## # 1 and - x"},
      {"preformatted text stays", "<pre># code\n- x\n__init__</pre>", "```\n# code\n- x\n__init__\n```"},
      {"a fence line in text keeps its block literal", "```\n# a\n```\n# b", "```\n# a\n```\n\\# b"},
  };
  // Expected strings are C++ literals, so "\\#" in a row stands for a single backslash and the
  // sign in the output.
  for (const auto& c : cases) EXPECT_EQ(html_to_markdownish(c.html), c.expected) << c.what;
}

// Normalising goes line by line with one piece of state, whether the line lies inside a fence.
// Outside, runs of spaces collapse and both ends are trimmed; inside, indentation is kept and only
// trailing space goes.
TEST(NormalizeMarkdownish, KeepsFencesAndOneBlankLine) {
  // Only a bare fence line switches the state. After "```js" the next line still counts as
  // ordinary text, so "  a   b" becomes "a b". Carriage returns go with the trailing space, which
  // lets CRLF blank lines merge like plain ones.
  const Case cases[] = {
      {"runs of blank lines", "a\n\n\n\nb\n", "a\n\nb"},
      {"leading and trailing blanks", "\n\n  a  \n\n", "a"},
      {"crlf line ends", "a\r\n\r\n\r\nb", "a\n\nb"},
      {"fence with a language does not switch", "```js\n  a   b", "```js\na b"},
      {"inside a fence trailing space goes", "```\n  a  \n```", "```\n  a\n```"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_markdownish(c.html), c.expected) << c.what;
}

}  // namespace
}  // namespace corvane::read
