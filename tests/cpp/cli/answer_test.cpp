// What the program prints of an answer: a row per action it can send, with
// data as the engine answers it and the plain text that comes out (the
// table's actions are exactly the grammar's, so a new action cannot go
// without a rendering); the forms of one action's answer; errors with their
// hints; control characters from the page escaped.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/src/cli/answer.hpp"
#include "cli/src/cli/grammar.hpp"
#include "cli/src/cli/renderers.hpp"

namespace corvane::cli {
namespace {

using Json = nlohmann::json;

// One expected printing: an action, the data of its answer, and the text that must come out. It is
// an aggregate, so a row is written as a braced list that may stop before `command`. The members
// are views and own nothing; the rows here are built from string literals, which last as long as
// the program. Text made at run time would dangle once its string is gone.
struct Rendering {
  // Becomes the command's `action` in shown_for, and labels the row when an expectation in a loop
  // over rows fails.
  std::string_view action;
  // Written without the lifecycle record and `refGeneration`, which shown_for adds. The order of
  // members in the text has no effect, since the JSON library keeps object members sorted by key.
  // Number forms do matter: 10.0 is parsed as a float and expected back as `10.0`, while 21 stays
  // the integer `21`.
  std::string_view data;          // JSON text of the answer's data
  // Compared character for character, closing newline included. Tests that check the result by
  // other means leave it empty; shown_for doesn't read it.
  std::string_view out;           // standard output
  // Needed where the same data prints differently depending on what was asked. Two delta snapshot
  // rows below have identical data at revision 4, yet `{"delta":true,"full":true}` gives "--full
  // asked for it" and `{"delta":true}` gives another reason. Left empty, the command holds nothing
  // but its action.
  std::string_view command = "";  // JSON text of the command's other members
};

// The lifecycle record every answer's data carries.
constexpr std::string_view kLifecycle =
    R"({"effectiveLaunch":{"browserLaunched":true,"engine":"chrome","launchHash":1},"launched":false,)"
    R"("relaunchedBrowser":false,"restartedBackground":false,"restoreStatus":"not_configured","reused":true,)"
    R"("saveStatus":"not_attempted"})";

// Wraps a row's data in a successful answer, rebuilds the command that asked for it, and passes
// both to show_answer. `success` is fixed to true, so tests of a failed answer call show_answer
// themselves. `followed` is a plain pointer to the reply of a second command; the caller keeps
// that object alive during the call, and null means there was none.
Shown shown_for(const Rendering& c, bool whole_answer = false, const Json* followed = nullptr) {
  // Empty text is not valid JSON and would make the parser throw, so a row without command members
  // starts from an empty object. Text that is given must be an object, because the next step sets
  // a member by key.
  Json command = c.command.empty() ? Json::object() : Json::parse(c.command);
  // Set after parsing, so the row's action replaces any `action` written in the command text.
  command["action"] = std::string(c.action);
  // Malformed text in a row throws here, and the test fails before anything is rendered.
  Json data = Json::parse(c.data);
  // Setting a member by key throws on an array, a string or a number, so data of those kinds would
  // go through unchanged.
  if (data.is_object()) {
    // With this added to the rows' data, the exact comparisons also prove that the plain text
    // leaves the record out: `{"deleted":3}` must still print just `deleted=3`. It also means that
    // a row with `{}` isn't rendered from empty data; the `done` expected for it shows that these
    // additions don't count as something to say.
    data["lifecycle"] = Json::parse(kLifecycle);
    // Put in twice, here within the data and below beside it. No expected plain text mentions it,
    // so a renderer that let it through would fail its row.
    data["refGeneration"] = 4;
  }
  // A braced list of pairs that start with a string becomes a JSON object. `data` is moved in and
  // must not be used after this line.
  const Json answer{{"success", true}, {"data", std::move(data)}, {"refGeneration", 4}, {"targetId", "9422"}};
  // The words the user typed are left out of the options, since rows are not made from a command
  // line. Hints that rewrite those words are tested further down with a parsed one.
  return show_answer(answer, command, {.whole_answer = whole_answer, .followed = followed});
}

// The main table, one row per action. The order is for the reader and no test relies on it, but an
// action must not appear twice: the coverage test reports the second row. A further form of an
// action's answer belongs in TheFormsOfOneActionsAnswer, where repeats are allowed.
const std::vector<Rendering>& action_rows() {
  // Built on the first call and shared by the tests that walk it. Rows whose JSON contains a
  // parenthesis followed by a quote, such as `rgb(0, 0, 0)"`, use the delimiter `R"j(`, because a
  // plain raw string would end at that point. Adjacent literals are joined, so long JSON can be
  // split anywhere, even within a word, provided that no space is lost or added.
  static const std::vector<Rendering> rows = {
      // Browser and session
      {"launch", R"({"launched":true,"relaunchedBrowser":false})", "launched=true relaunchedBrowser=false\n"},
      {"close", R"({"closed":true,"restoreStatus":"not_configured","saveStatus":"not_configured"})",
       "closed=true restoreStatus=not_configured saveStatus=not_configured\n"},
      {"session_info",
       R"({"backgroundPid":25153,"browserLaunched":false,"engine":"chrome","launchHash":null,"namespace":null,)"
       R"("pageCount":0,"restoreKey":null,"restoreStatus":"not_configured","session":"default",)"
       R"("socketDir":"/run/user/1000/corvane"})",
       "backgroundPid=25153\nbrowserLaunched=false\nengine=chrome\npageCount=0\nrestoreStatus=not_configured\n"
       "session=default\nsocketDir=/run/user/1000/corvane\n"},
      {"pause", R"({"note":"Use DevTools to inspect. The daemon remains running.","paused":true})",
       "note=\"Use DevTools to inspect. The daemon remains running.\" paused=true\n"},
      {"cdp_url", R"({"cdpUrl":"ws://127.0.0.1:44255/devtools/browser/a4fa"})",
       "ws://127.0.0.1:44255/devtools/browser/a4fa\n"},
      {"confirm",
       R"({"action":"click","confirmed":true,"result":{"success":true,"data":{"clicked":"@e2"}}})",
       "clicked=@e2\n"},
      {"deny", R"({"action":"click","denied":true})", "action=click denied=true\n"},
      // Navigation and page
      {"navigate", R"({"title":"Shape page","url":"http://127.0.0.1:8000/"})", "Shape page\n"},
      {"back", R"({"url":"http://127.0.0.1:8000/a"})", "http://127.0.0.1:8000/a\n"},
      {"forward", R"({"url":"http://127.0.0.1:8000/b"})", "http://127.0.0.1:8000/b\n"},
      {"reload", R"({"url":"http://127.0.0.1:8000/"})", "http://127.0.0.1:8000/\n"},
      {"url", R"({"url":"http://127.0.0.1:8000/"})", "http://127.0.0.1:8000/\n"},
      {"title", R"({"title":"Orders"})", "Orders\n"},
      {"content", R"({"html":"<html><body>\n<p>x</p></body></html>","origin":"http://127.0.0.1:8000/"})",
       "<html><body>\n<p>x</p></body></html>\n"},
      {"setcontent", R"({"set":true})", "set=true\n"},
      {"pushstate", R"({"url":"http://127.0.0.1:8000/x"})", "http://127.0.0.1:8000/x\n"},
      {"read",
       R"({"content":"# Head\n\nHello link there.\n","contentType":"text/html","finalUrl":"http://127.0.0.1:8000/",)"
       R"("source":"html-fallback","status":200,"truncated":false,"url":"http://127.0.0.1:8000/"})",
       "# Head\n\nHello link there.\n"},
      // Snapshot and element references
      {"snapshot",
       R"({"origin":"http://127.0.0.1:8000/","refs":{"e1":{"name":"Go","role":"button"}},"removedRefs":[],)"
       R"("snapshot":"- heading \"Head\" [level=1]\n- button \"Go\" [ref=e1]","targetId":"9422"})",
       "- heading \"Head\" [level=1]\n- button \"Go\" [ref=e1]\n"},
      {"a11y",
       R"({"axeVersion":"4.12.1","counts":{"inapplicable":80,"incomplete":0,"passes":6,"violations":2},)"
       R"("incomplete":[],"url":"http://127.0.0.1:8000/","violations":[{"help":"<html> element must have a lang )"
       R"(attribute","id":"html-has-lang","impact":"serious","nodeCount":1},{"help":"Images must have alternate )"
       R"(text","id":"image-alt","impact":"critical","nodeCount":3}]})",
       "2 violations, 0 incomplete, 6 passes, 80 inapplicable\n"
       "serious html-has-lang: <html> element must have a lang attribute (1 node)\n"
       "critical image-alt: Images must have alternate text (3 nodes)\n"},
      {"diff_snapshot",
       R"({"additions":1,"changed":true,"diff":"--- before\n+++ after\n@@ -1 +1 @@\n-- button \"Go\"\n+- button )"
       R"(\"Gone\"\n","removals":1,"unchanged":3})",
       "--- before\n+++ after\n@@ -1 +1 @@\n-- button \"Go\"\n+- button \"Gone\"\n"},
      {"diff_url",
       R"({"diff":{"additions":1,"changed":true,"deletions":16,"identical":false,"removals":16,"unchanged":1},)"
       R"("snapshot1":"- a","snapshot2":"- b","url1":"http://127.0.0.1:8000/","url2":"http://127.0.0.1:8000/b"})",
       "http://127.0.0.1:8000/ -> http://127.0.0.1:8000/b\nadditions=1 changed=true identical=false removals=16 "
       "unchanged=1\n"},
      // Interaction
      {"click", R"({"clicked":"#go"})", "clicked=#go\n"},
      {"dblclick", R"({"clicked":"#go"})", "clicked=#go\n"},
      {"hover", R"({"hovered":"#go"})", "hovered=#go\n"},
      {"fill", R"({"filled":"@e2"})", "filled=@e2\n"},
      {"type", R"({"typed":"Lo"})", "typed=Lo\n"},
      {"press", R"({"pressed":"Enter"})", "pressed=Enter\n"},
      {"keydown", R"({"keydown":"Shift"})", "keydown=Shift\n"},
      {"keyup", R"({"keyup":"Shift"})", "keyup=Shift\n"},
      {"keyboard", R"({"typed":"hi there"})", "typed=\"hi there\"\n"},
      {"inserttext", R"({"inserted":true})", "inserted=true\n"},
      {"input_keyboard", R"({"dispatched":"keyDown"})", "dispatched=keyDown\n"},
      {"clipboard", R"({"text":"copied text"})", "copied text\n", R"({"operation":"read"})"},
      {"focus", R"({"focused":"#name"})", "focused=#name\n"},
      {"check", R"({"checked":"#cb"})", "checked=#cb\n"},
      {"uncheck", R"({"unchecked":"#cb"})", "unchecked=#cb\n"},
      {"select", R"({"selected":["b"]})", "selected=[\"b\"]\n"},
      {"multiselect", R"({"selected":["a","b"]})", "selected=[\"a\",\"b\"]\n"},
      {"clear", R"({"cleared":"#name"})", "cleared=#name\n"},
      {"selectall", R"({"selected":"#name"})", "selected=#name\n"},
      {"setvalue", R"({"set":"#name","value":"Ada"})", "set=#name value=Ada\n"},
      {"upload", R"({"selector":"#f","uploaded":2})", "selector=#f uploaded=2\n"},
      {"dispatch", R"({"dispatched":"click","selector":"#go"})", "dispatched=click selector=#go\n"},
      {"scroll", R"({"scrolled":true})", "scrolled=true\n"},
      {"scrollintoview", R"({"scrolled":"#go"})", "scrolled=#go\n"},
      {"highlight", R"({"highlighted":"#go"})", "highlighted=#go\n"},
      {"drag", R"({"dragged":true,"source":"#a","target":"#b"})", "dragged=true source=#a target=#b\n"},
      {"mousemove", R"({"moved":true,"x":10.0,"y":10.0})", "moved=true x=10.0 y=10.0\n"},
      {"mousedown", R"({"pressed":true})", "pressed=true\n"},
      {"mouseup", R"({"released":true})", "released=true\n"},
      {"wheel", R"({"deltaX":0.0,"deltaY":100.0,"scrolled":true})", "deltaX=0.0 deltaY=100.0 scrolled=true\n"},
      {"input_mouse", R"({"dispatched":"mousePressed"})", "dispatched=mousePressed\n"},
      {"tap", R"({"tapped":"#go"})", "tapped=#go\n"},
      {"swipe", R"({"swiped":"up"})", "swiped=up\n"},
      {"input_touch", R"({"dispatched":"touchStart"})", "dispatched=touchStart\n"},
      // Finding elements
      {"getbyrole", R"({"clicked":"@e11"})", "clicked=@e11\n"},
      {"getbytext", R"({"text":"Orders over forty euros"})", "Orders over forty euros\n"},
      {"getbylabel", R"({"filled":"@e3"})", "filled=@e3\n"},
      {"getbyplaceholder", R"({"filled":"@e4"})", "filled=@e4\n"},
      {"getbyalttext", R"({"clicked":"@e5"})", "clicked=@e5\n"},
      {"getbytitle", R"({"hovered":"@e6"})", "hovered=@e6\n"},
      {"getbytestid", R"({"checked":"@e7"})", "checked=@e7\n"},
      {"nth", R"({"text":"Third"})", "Third\n"},
      {"find",
       R"({"elements":[{"index":0,"tagName":"li","text":"One","visible":true},)"
       R"({"index":1,"tagName":"li","text":"Two","visible":false}],"selector":"li"})",
       "0 li \"One\"\n1 li \"Two\" (hidden)\n"},
      // Reading the page
      {"gettext", R"({"origin":"http://127.0.0.1:8000/","text":"Head\nline two"})", "Head\nline two\n"},
      {"innertext", R"({"text":"Head"})", "Head\n"},
      {"innerhtml", R"({"html":"<b>Head</b>"})", "<b>Head</b>\n"},
      {"inputvalue", R"({"value":"Ada"})", "Ada\n"},
      {"getattribute", R"({"origin":"http://127.0.0.1:8000/","value":"/orders"})", "/orders\n"},
      {"count", R"({"count":2,"selector":"input"})", "2\n"},
      {"boundingbox", R"({"height":21,"width":34.484375,"x":248.1875,"y":254.875})",
       "x=248.1875 y=254.875 width=34.484375 height=21\n"},
      {"styles", R"j({"styles":{"color":"rgb(0, 0, 0)","display":"block"}})j", "color: rgb(0, 0, 0)\ndisplay: block\n"},
      {"isvisible", R"({"origin":"http://127.0.0.1:8000/","visible":true})", "true\n"},
      {"isenabled", R"({"enabled":false,"origin":"http://127.0.0.1:8000/"})", "false\n"},
      {"ischecked", R"({"checked":false,"origin":"http://127.0.0.1:8000/"})", "false\n"},
      {"evaluate", R"({"origin":"http://127.0.0.1:8000/","result":{"a":1},"targetId":"9422"})", "{\"a\":1}\n"},
      {"evalhandle", R"({"handle":"1701816020034469455.2.5"})", "handle=1701816020034469455.2.5\n"},
      // Waiting
      {"wait", R"({"selector":"#results","waited":"selector"})", "selector: #results\n"},
      {"waitforurl", R"({"url":"http://127.0.0.1:8000/done"})", "http://127.0.0.1:8000/done\n"},
      {"waitforloadstate", R"({"state":"networkidle"})", "state=networkidle\n"},
      {"waitforfunction", R"({"result":5})", "5\n"},
      // Tabs, windows, frames and dialogs
      {"tab_list",
       R"({"tabs":[{"active":false,"label":null,"tabId":"t1","targetId":"9422","title":"Shape page","type":"page",)"
       R"("url":"http://127.0.0.1:8000/"},{"active":true,"label":"docs","tabId":"t2","targetId":"5EEF",)"
       R"("title":"Other","type":"page","url":"http://127.0.0.1:8000/other"}]})",
       "  t1 \"Shape page\" http://127.0.0.1:8000/\n* t2 (docs) \"Other\" http://127.0.0.1:8000/other\n"},
      {"tab_new", R"({"label":null,"tabId":"t2","total":2,"url":"about:blank"})", "t2 about:blank\n"},
      {"tab_switch", R"({"label":null,"tabId":"t1","title":"Shape page","url":"http://127.0.0.1:8000/"})",
       "t1 \"Shape page\" http://127.0.0.1:8000/\n"},
      {"tab_close", R"({"closed":true,"label":null,"tabId":"t2"})", "closed=true tabId=t2\n"},
      {"bringtofront", R"({"broughtToFront":true})", "broughtToFront=true\n"},
      {"window_new", R"({"tabId":"t3","total":2})", "tabId=t3 total=2\n"},
      {"frame",
       R"({"frameTree":{"frame":{"id":"MAIN","name":"","url":"http://127.0.0.1:8000/"},"childFrames":[)"
       R"({"frame":{"id":"F1","name":"f1","parentId":"MAIN","url":"http://127.0.0.1:8000/other"}},)"
       R"({"frame":{"id":"F2","parentId":"MAIN","url":"http://127.0.0.2:8000/ads"}}]},)"
       R"("oopifFrameTrees":[{"rootFrameId":"F2","frameTree":{"frame":{"id":"F2","url":"http://127.0.0.2:8000/ads"},)"
       R"("childFrames":[{"frame":{"id":"F3","name":"inner","url":"http://127.0.0.2:8000/in"}}]}}]})",
       "MAIN http://127.0.0.1:8000/ (main)\n  F1 name=f1 http://127.0.0.1:8000/other\n"
       "  F2 http://127.0.0.2:8000/ads\n    F3 name=inner http://127.0.0.2:8000/in\n",
       R"({"list":true})"},
      {"mainframe", R"({"frame":"main"})", "frame=main\n"},
      {"dialog", R"({"defaultPrompt":"x","hasDialog":true,"message":"name?","type":"prompt"})",
       "prompt dialog: \"name?\" (default \"x\")\n", R"({"response":"status"})"},
      // Screenshots, PDF and measurements
      {"screenshot",
       R"({"annotations":[{"box":{"height":38,"width":1264,"x":8,"y":21},"name":"Head","number":1,"ref":"e1",)"
       R"("role":"heading"},{"box":{"height":19,"width":31,"x":212,"y":256},"number":2,"ref":"e4",)"
       R"("role":"combobox"}],"frameId":null,"origin":"http://127.0.0.1:8000/","path":"/tmp/s.png"})",
       "/tmp/s.png\n[1] @e1 heading \"Head\" x=8 y=21 width=1264 height=38\n[2] @e4 combobox x=212 y=256 width=31 "
       "height=19\n",
       R"({"annotate":true})"},
      {"diff_screenshot",
       R"({"diffPath":null,"differentPixels":12,"dimensionMismatch":null,"match":false,)"
       R"("mismatchPercentage":0.5,"totalPixels":2400})",
       "differentPixels=12 match=false mismatchPercentage=0.5 totalPixels=2400\n"},
      {"pdf", R"({"path":"/tmp/page.pdf"})", "/tmp/page.pdf\n"},
      {"vitals",
       R"({"cls":{"entries":[],"score":0.02},"fcp":72.0,"hydratedComponents":[],"hydration":null,"inp":null,)"
       R"("lcp":{"element":"h1","size":3534,"startTime":80,"url":null},"phases":[{"duration":12.5,"label":"boot"}],)"
       R"("ttfb":4.0,"url":"http://127.0.0.1:8000/"})",
       "ttfb=4.0 fcp=72.0 lcp=80 cls=0.02 url=http://127.0.0.1:8000/\nphase boot: 12.5 ms\n"},
      {"trace_start", R"({"started":true})", "started=true\n"},
      {"trace_stop", R"({"eventCount":312,"path":"t.json"})", "t.json\neventCount=312\n"},
      {"profiler_start", R"({"started":true})", "started=true\n"},
      {"profiler_stop", R"({"eventCount":186,"path":"p.json"})", "p.json\neventCount=186\n"},
      {"recording_start", R"({"contactSheet":false,"cursor":false,"fps":30,"path":"r.webm","started":true})",
       "r.webm\ncontactSheet=false cursor=false fps=30\n"},
      {"recording_restart",
       R"({"contactSheet":false,"contactSheetPath":null,"cursor":false,"fps":30,"path":"r2.webm",)"
       R"("previousPath":"r.webm","restarted":true})",
       "r2.webm\ncontactSheet=false cursor=false fps=30 previousPath=r.webm\n"},
      {"recording_stop", R"({"capturedFrames":2,"droppedFrames":0,"fps":30,"frames":17,"path":"r.webm"})",
       "r.webm\ncapturedFrames=2 droppedFrames=0 fps=30 frames=17\n"},
      {"video_start",
       R"({"fps":30,"note":"Video recording started. Use video_stop to save the recording.","started":true})",
       "fps=30 note=\"Video recording started. Use video_stop to save the recording.\" started=true\n"},
      {"video_stop", R"({"capturedFrames":1,"droppedFrames":0,"fps":30,"frames":2,"path":"v.webm"})",
       "v.webm\ncapturedFrames=1 droppedFrames=0 fps=30 frames=2\n"},
      // Network
      {"route", R"({"routed":"**/ads/**"})", "routed=**/ads/**\n"},
      {"unroute", R"({"unrouted":"all"})", "unrouted=all\n"},
      {"requests",
       R"({"requests":[{"headers":{},"method":"GET","requestId":"118.2","resourceType":"Document","status":200,)"
       R"("timestamp":1,"url":"http://127.0.0.1:8000/"},{"headers":{},"method":"POST","requestId":"118.3",)"
       R"("resourceType":"Fetch","timestamp":2,"url":"http://127.0.0.1:8000/api"}]})",
       "118.2 GET 200 Document http://127.0.0.1:8000/\n118.3 POST - Fetch http://127.0.0.1:8000/api\n"},
      {"request_detail",
       R"({"headers":{"Accept":"*/*"},"method":"POST","postData":"a=1","requestId":"118.3","resourceType":"Fetch",)"
       R"("responseBody":"{\"ok\":true}","responseHeaders":{"Content-Type":"application/json"},"status":201,)"
       R"("timestamp":2,"url":"http://127.0.0.1:8000/api"})",
       "POST 201 Fetch http://127.0.0.1:8000/api\n> Accept: */*\n> a=1\n< Content-Type: application/json\n\n"
       "{\"ok\":true}\n"},
      {"responsebody", R"({"body":"{\"items\":[]}","headers":{},"status":200})", "{\"items\":[]}\n"},
      {"headers", R"({"set":true})", "set=true\n"},
      {"offline", R"({"offline":true})", "offline=true\n"},
      {"credentials", R"({"set":true})", "set=true\n"},
      {"har_start", R"({"started":true})", "started=true\n"},
      {"har_stop", R"({"path":"h.har","requestCount":3})", "h.har\nrequestCount=3\n"},
      {"console",
       R"({"messages":[{"args":[],"text":"hi {a: 1}","type":"log"},{"args":[],"text":"two\nlines","type":"warning"}]})",
       "[log] hi {a: 1}\n[warning] two\n  lines\n"},
      {"errors", R"({"errors":[{"column":104,"line":0,"text":"Error: boom\n    at http://127.0.0.1:8000/:1:105",)"
                 R"("url":null}]})",
       "Error: boom\n      at http://127.0.0.1:8000/:1:105\n"},
      {"download", R"({"path":"out.txt"})", "out.txt\n"},
      {"waitfordownload", R"({"path":"/tmp/report.csv"})", "/tmp/report.csv\n"},
      // Emulation
      {"viewport", R"({"deviceScaleFactor":1.0,"height":600,"mobile":false,"width":800})",
       "deviceScaleFactor=1.0 height=600 mobile=false width=800\n"},
      {"device", R"({"device":"iPhone 12","deviceScaleFactor":3.0,"height":844,"mobile":true,"width":390})",
       "device=\"iPhone 12\" deviceScaleFactor=3.0 height=844 mobile=true width=390\n"},
      {"geolocation", R"({"latitude":1.0,"longitude":2.0})", "latitude=1.0 longitude=2.0\n"},
      {"timezone", R"({"timezoneId":"Europe/Paris"})", "timezoneId=Europe/Paris\n"},
      {"locale", R"({"locale":"fr-FR"})", "locale=fr-FR\n"},
      {"emulatemedia", R"({"set":true})", "set=true\n"},
      {"user_agent", R"j({"userAgent":"UA/1.0 (test)"})j", "userAgent=\"UA/1.0 (test)\"\n"},
      {"permissions", R"({"granted":["geolocation"]})", "granted=[\"geolocation\"]\n"},
      // Scripts
      {"addscript", R"({"added":true})", "added=true\n"},
      {"addstyle", R"({"added":true})", "added=true\n"},
      {"addinitscript", R"({"added":true,"identifier":"init-script-1"})", "added=true identifier=init-script-1\n"},
      {"removeinitscript", R"({"identifier":"init-script-1","removed":true})",
       "identifier=init-script-1 removed=true\n"},
      {"expose", R"({"exposed":"fnx"})", "exposed=fnx\n"},
      // Cookies, storage and saved state
      {"cookies_get",
       R"({"cookies":[{"domain":"127.0.0.1","expires":-1.0,"httpOnly":false,"name":"c1","path":"/",)"
       R"("secure":false,"session":true,"size":4,"value":"v1"},{"domain":".shop.test","expires":1798140000.5,)"
       R"("httpOnly":true,"name":"sid","path":"/app","sameSite":"Lax","secure":true,"session":false,"value":"x9"}]})",
       "c1=v1 domain=127.0.0.1 path=/ session\nsid=x9 domain=.shop.test path=/app expires=1798140000.5 httpOnly "
       "secure sameSite=Lax\n"},
      {"cookies_set", R"({"set":true})", "set=true\n"},
      {"cookies_clear", R"({"cleared":true})", "cleared=true\n"},
      {"storage_get", R"({"data":{"k":"v","theme":"dark mode"}})", "k=v\ntheme=\"dark mode\"\n", R"({"type":"local"})"},
      {"storage_set", R"({"set":true})", "set=true\n"},
      {"storage_clear", R"({"cleared":true})", "cleared=true\n"},
      {"state_save", R"({"path":"app-state.json","saved":true})", "app-state.json\n"},
      {"state_load", R"({"loaded":true,"path":"app-state.json"})", "loaded=true path=app-state.json\n"},
      {"state_list",
       R"({"directory":"/home/a/.corvane/sessions","files":[{"encrypted":true,"filename":"app.json.enc",)"
       R"("modified":1798139452,"path":"/home/a/.corvane/sessions/app.json.enc","size":2048}]})",
       "/home/a/.corvane/sessions/app.json.enc 2048 bytes 2026-12-24 19:10:52 UTC encrypted\n"},
      {"state_show",
       R"({"encrypted":false,"filename":"st.json","modified":1798139452,"path":"st.json","size":36,)"
       R"("state":{"cookies":[{"name":"sid","value":"secret"}],"origins":[]},"summary":"1 cookies, 0 origins"})",
       "1 cookies, 0 origins\n"},
      {"state_clear", R"({"deleted":3})", "deleted=3\n"},
      {"state_clean", R"({"cleaned":0,"days":30,"keptCount":2})", "cleaned=0 days=30 keptCount=2\n"},
      {"state_rename", R"({"from":"st.json","renamed":true,"to":"renamed.json"})",
       "from=st.json renamed=true to=renamed.json\n"},
      // Credentials
      {"auth_save", R"({"saved":"site"})", "saved=site\n"},
      {"auth_login", R"({"loggedIn":true,"name":"site"})", "loggedIn=true name=site\n"},
      {"auth_show",
       R"({"profile":{"name":"site","passwordSelector":null,"submitSelector":"#go","url":"http://127.0.0.1:8000/",)"
       R"("username":"ada","usernameSelector":null}})",
       "name=site submitSelector=#go url=http://127.0.0.1:8000/ username=ada\n"},
      {"auth_list",
       R"({"profiles":[{"name":"site","url":"http://127.0.0.1:8000/","username":"ada"},)"
       R"({"name":"shop","url":"http://127.0.0.2:8000/","username":"ada lovelace"}]})",
       "site ada http://127.0.0.1:8000/\nshop \"ada lovelace\" http://127.0.0.2:8000/\n"},
      {"auth_delete", R"({"deleted":"site"})", "deleted=site\n"},
      {"credentials_set", R"({"saved":"other"})", "saved=other\n"},
      {"credentials_get", R"({"hasPassword":true,"name":"site","url":"http://127.0.0.1:8000/","username":"u"})",
       "hasPassword=true name=site url=http://127.0.0.1:8000/ username=u\n"},
      // React, WebMCP and developer tools
      {"react_tree", R"j({"tree":"App\n  Header\n  List (key=1)"})j", "App\n  Header\n  List (key=1)\n"},
      {"react_inspect", R"({"hooks":[],"id":7,"name":"List","props":{"items":2}})",
       "hooks=[] id=7 name=List props={\"items\":2}\n"},
      {"react_renders_start",
       R"({"identifier":"3","message":"recording renders - interact with the page, then run `react renders stop`",)"
       R"("recording":true})",
       "recording renders - interact with the page, then run `react renders stop`\n"},
      {"react_renders_stop", R"({"report":"Renders (2 components)\n  List: 3"})", "Renders (2 components)\n  List: 3\n"},
      {"react_suspense", R"({"report":"1 boundary\n  Feed: resolved"})", "1 boundary\n  Feed: resolved\n"},
      {"webmcp_list",
       R"({"experimental":true,"tools":[{"annotations":{},"description":"Adds an item","frameId":"MAIN",)"
       R"("inputSchema":{},"name":"add_todo","origin":"http://127.0.0.1:8000"}],"untrusted":true})",
       "add_todo: Adds an item (frame MAIN)\n"},
      {"webmcp_invoke",
       R"({"durationMs":12,"frameId":"MAIN","invocationId":"inv-1","origin":"http://127.0.0.1:8000",)"
       R"("output":{"content":[{"text":"Added Buy milk","type":"text"}]},"status":"completed","toolName":"add_todo"})",
       "inv-1 completed add_todo 12 ms\n{\"content\":[{\"text\":\"Added Buy milk\",\"type\":\"text\"}]}\n"},
      {"webmcp_result",
       R"({"durationMs":30000,"frameId":"MAIN","invocationId":"inv-2","origin":"http://127.0.0.1:8000",)"
       R"("status":"timed_out","toolName":"slow"})",
       "inv-2 timed_out slow 30000 ms\n"},
      {"webmcp_cancel",
       R"({"durationMs":5,"error":"cancelled by the caller","frameId":"MAIN","invocationId":"inv-3",)"
       R"("origin":"http://127.0.0.1:8000","status":"cancelled","toolName":"slow"})",
       "inv-3 cancelled slow 5 ms\ncancelled by the caller\n"},
      {"inspect", R"({"opened":true,"url":"http://127.0.0.1:40123"})", "http://127.0.0.1:40123\n"},
      {"stream_enable", R"({"connected":true,"enabled":true,"port":42609,"screencasting":false})",
       "connected=true enabled=true port=42609 screencasting=false\n"},
      {"stream_status", R"({"connected":true,"enabled":false,"port":null,"screencasting":false})",
       "connected=true enabled=false screencasting=false\n"},
      {"stream_disable", R"({"disabled":true})", "disabled=true\n"},
      {"screencast_start", R"({"started":true})", "started=true\n"},
      {"screencast_stop", R"({"stopped":true})", "stopped=true\n"},
  };
  // Some rules that the rows pin down together: null members are dropped (`launchHash` of
  // session_info), values with a space are quoted (`theme="dark mode"`), and a long record such as
  // session_info has one member per line where short ones share a line. Times are printed in UTC,
  // so the machine's zone has no influence: 1798139452 is 357 days and 69052 seconds into 2026,
  // which gives 2026-12-24 19:10:52.
  return rows;
}

// The actions a command line can send: every row's but the installer's,
// which runs a program instead.
std::set<std::string_view> grammar_actions() {
  // Holds views of the table's own strings, so the table has to outlive the set. Being a set, it
  // ignores order and can be compared directly with the sets of rendered and tested actions.
  std::set<std::string_view> actions;
  // Several command lines can share one action, as `find last` does with `nth`. Inserting it again
  // changes nothing, so repeats are accepted here, unlike in the lists of renderers and of test
  // rows.
  for (const Row& row : command_table().rows)
    if (row.action != "_run_browser_install()") actions.insert(row.action);
  // Anything added to the grammar shows up here by itself, which is what makes the coverage test
  // fail until a renderer and a row exist.
  return actions;
}

// Keeps three lists in step: the grammar's actions, the renderers and the rows above. A new action
// needs an entry in the other two, and an action taken out of the grammar has to leave both as
// well, since the sets are compared for equality and not for inclusion.
TEST(Answer, EveryActionOfTheGrammarHasARendererAndARow) {
  // Kept apart so that a failure tells whether the renderer or the test row is the one out of
  // step.
  std::set<std::string_view> rendered, tested;
  // `insert` returns false in `second` when the action was already there. A set would swallow the
  // repeat and the comparison below would still pass, so this is the place where a doubled
  // renderer is noticed. EXPECT lets the loop go on and report further ones.
  for (const Renderer& row : renderers()) EXPECT_TRUE(rendered.insert(row.action).second) << row.action;
  // The same check for the rows: two rows for one action could otherwise hide in the set.
  for (const Rendering& c : action_rows()) EXPECT_TRUE(tested.insert(c.action).second) << c.action;
  // Fails in both directions, for an action without a renderer and for a renderer whose action no
  // command line can send.
  EXPECT_EQ(rendered, grammar_actions());
  // With this equality, the next test, which walks the same rows, covers the whole grammar.
  EXPECT_EQ(tested, grammar_actions());
}

// Runs the whole table through show_answer in its plain form. Actions with one main value print it
// bare (`count` gives `2`, not its selector), and the others print a summary of their members as
// `key=value`.
TEST(Answer, EachActionPrintsItsValueOrSummary) {
  for (const Rendering& c : action_rows()) {
    // Rendered once per row and kept, so the text and the status checked below come from the same
    // call.
    const Shown shown = shown_for(c);
    // The exact match also fixes the line end: `url` data has no newline and gets one, while the
    // content of `read` already ends in one and must not get a second.
    EXPECT_EQ(shown.out, c.out) << c.action;
    // A right text with a failing status would still mislead a script, so both are checked.
    // Standard error isn't looked at here.
    EXPECT_EQ(shown.status, 0) << c.action;
  }
}

// The other forms an action's answer takes.
TEST(Answer, TheFormsOfOneActionsAnswer) {
  // Forms that the main table has no room for, as it takes one row per action. They follow a few
  // patterns: an empty list prints a sentence rather than nothing (`no tabs`); a missing main
  // value falls back to the summary, as for a screenshot without a path or a snapshot diff with
  // empty text; `wait` prints the kind of wait and then what it waited for, except for a plain
  // pause, where 300 gives `waited 300 ms`.
  const std::vector<Rendering> cases = {
      // A page without a title: its address.
      {"navigate", R"({"title":"","url":"http://127.0.0.1:8000/plain"})", "http://127.0.0.1:8000/plain\n"},
      {"dialog", R"({"hasDialog":false})", "no dialog\n", R"({"response":"status"})"},
      {"dialog", R"({"defaultPrompt":"","hasDialog":true,"message":"Sure?","type":"confirm"})",
       "confirm dialog: \"Sure?\"\n", R"({"response":"status"})"},
      {"dialog", R"({"accepted":true,"handled":true})", "accepted=true handled=true\n", R"({"response":"accept"})"},
      {"frame", R"({"frame":"f1","frameId":"F1"})", "frame=f1 frameId=F1\n", R"({"name":"f1"})"},
      {"storage_get", R"({"key":"k","value":"v"})", "v\n", R"({"type":"local","key":"k"})"},
      {"storage_get", R"({"data":{}})", "no items\n", R"({"type":"session"})"},
      {"clipboard", R"({"written":"hello"})", "written=hello\n", R"({"operation":"write"})"},
      {"tab_list", R"({"tabs":[]})", "no tabs\n"},
      {"console", R"({"messages":[]})", "no console messages\n"},
      {"console", R"({"cleared":true})", "cleared=true\n", R"({"clear":true})"},
      {"errors", R"({"errors":[]})", "no page errors\n"},
      {"requests", R"({"requests":[]})",
       "no requests (the session records them from its first `corvane network requests` on: load or use the page, "
       "then list them again)\n"},
      {"cookies_get", R"({"cookies":[]})", "no cookies\n"},
      {"state_list", R"({"directory":"/home/a/.corvane/sessions","files":[]})",
       "no state files in /home/a/.corvane/sessions\n"},
      {"auth_list", R"({"profiles":[]})", "no saved logins\n"},
      {"webmcp_list", R"({"experimental":true,"tools":[],"untrusted":true})", "no WebMCP tools\n"},
      {"wait", R"({"ms":300,"waited":"timeout"})", "waited 300 ms\n", R"({"timeout":300})"},
      {"wait", R"({"text":"Order confirmed","waited":"text"})", "text: Order confirmed\n"},
      {"wait", R"({"state":"networkidle","waited":"load"})", "load: networkidle\n"},
      {"wait", R"({"waited":"function"})", "function: true\n"},
      {"getattribute", R"({"value":null})", "null\n"},
      {"video_stop",
       R"({"note":"No video recording was started. Use recording_stop if you used recording_start.","stopped":false})",
       "note=\"No video recording was started. Use recording_stop if you used recording_start.\"\nstopped=false\n"},
      {"screenshot",
       R"({"changed":false,"pixelChangeRatio":0.001,"revision":2,"threshold":0.01,"frameId":null})",
       "changed=false pixelChangeRatio=0.001 revision=2 threshold=0.01\n", R"({"ifChanged":true})"},
      {"screenshot", R"({"frameId":null,"origin":"http://127.0.0.1:8000/","path":"shot.png"})", "shot.png\n"},
      {"diff_snapshot", R"({"additions":0,"changed":false,"diff":"","removals":0,"unchanged":17})",
       "additions=0 changed=false removals=0 unchanged=17\n"},
      {"auth_login", R"({"loggedIn":false,"name":"site","reason":"the login form is still shown"})",
       "loggedIn=false name=site reason=\"the login form is still shown\"\n"},
      // A success whose data says nothing more.
      {"bringtofront", R"({})", "done\n"},
      // An action outside the table: the main value, else the record.
      {"device_list", R"({"devices":["iPhone 12"]})", "devices=[\"iPhone 12\"]\n"},
  };
  // Actions repeat in this list, so the message adds the data to tell which form failed. The
  // status is not compared.
  for (const Rendering& c : cases) EXPECT_EQ(shown_for(c).out, c.out) << c.action << " " << c.data;
}

// As every other locator: a failure, naming what was looked for.
TEST(Answer, AFindWithoutAMatchFails) {
  // The list of elements is empty, but the answer itself says success, as shown_for sets it. The
  // failure therefore has to be worked out from the data by the renderer's side and cannot be
  // taken from the engine.
  const Shown shown = shown_for({"find", R"({"elements":[],"selector":"td"})", ""});
  // Unlike an empty `tab_list`, which is a valid result with a sentence on standard output, a
  // search without a match has to be detectable by the calling script.
  EXPECT_EQ(shown.status, 1);
  // Nothing may appear on standard output, or a script that reads the elements would take the
  // message for one of them.
  EXPECT_EQ(shown.out, "");
  // The selector is the one in the answer's data, put between single quotes.
  EXPECT_EQ(shown.err, "No element matches 'td'\n");
}

// With `delta` in the command, the data's `snapshot` is an object with a `kind` rather than the
// outline text of the plain row. The three kinds are covered: `full` prints a reason and the tree,
// `unchanged` one line, and `delta` the replaced lines followed by the changes to references.
TEST(Answer, ADeltaSnapshotPrintsItsLinesAndSaysWhyItIsWhole) {
  const std::vector<Rendering> cases = {
      {"snapshot", R"({"origin":"o","snapshot":{"kind":"full","refs":{},"revision":1,"tree":"- button \"Go\""}})",
       "full outline, revision 1: the first delta snapshot of this tab\n- button \"Go\"\n", R"({"delta":true})"},
      {"snapshot", R"({"origin":"o","snapshot":{"kind":"full","refs":{},"revision":4,"tree":"- a"}})",
       "full outline, revision 4: --full asked for it\n- a\n", R"({"delta":true,"full":true})"},
      {"snapshot", R"({"origin":"o","snapshot":{"kind":"full","refs":{},"revision":4,"tree":"- a"}})",
       "full outline, revision 4: the page's address or the snapshot options changed since the last delta snapshot, "
       "or the change was too large for a delta\n- a\n",
       R"({"delta":true})"},
      {"snapshot", R"({"origin":"o","snapshot":{"baseRevision":2,"kind":"unchanged","revision":3}})",
       "unchanged since revision 2 (now revision 3)\n", R"({"delta":true})"},
      {"snapshot",
       R"({"origin":"o","snapshot":{"baseRevision":2,"kind":"delta","revision":3,"changes":[)"
       R"({"op":"remove","ref":"@e4"},{"field":"name","op":"replace","ref":"@e5","value":"Saved"},)"
       R"({"node":{"name":"New","role":"button"},"op":"add","ref":"@e9"}],)"
       R"("treeChange":{"deleteCount":2,"lines":["- button \"Saved\" [ref=e5]","- button \"New\" [ref=e9]"],)"
       R"("startLine":4}}})",
       "delta from revision 2 to 3: lines 5 to 6 replaced by 2 lines\n- button \"Saved\" [ref=e5]\n"
       "- button \"New\" [ref=e9]\nremoved @e4\n@e5 name: \"Saved\"\nadded @e9: button \"New\"\n",
       R"({"delta":true})"},
      {"snapshot",
       R"({"origin":"o","snapshot":{"baseRevision":2,"kind":"delta","revision":3,"changes":[],)"
       R"("treeChange":{"deleteCount":0,"lines":["- text"],"startLine":0}}})",
       "delta from revision 2 to 3: 1 line put before line 1\n- text\n", R"({"delta":true})"},
      {"snapshot",
       R"({"origin":"o","snapshot":{"baseRevision":2,"kind":"delta","revision":3,"changes":[],)"
       R"("treeChange":{"deleteCount":3,"lines":[],"startLine":1}}})",
       "delta from revision 2 to 3: lines 2 to 4 removed\n", R"({"delta":true})"},
  };
  // The action is the same throughout, so the data serves as the label. The two rows at revision 4
  // share their data too; there the expected text tells them apart.
  for (const Rendering& c : cases) EXPECT_EQ(shown_for(c).out, c.out) << c.data;
}

TEST(Answer, AWaitForAURLPrintsTheAddressItReached) {
  // The expected text is left empty because it depends on the second reply, which a row can't
  // hold.
  const Rendering c{"wait", R"({"url":"**/done","waited":"url"})", "", R"({"url":"**/done"})"};
  // A named object, since its address is passed on. It has the shape of an answer's data, without
  // `success` around it.
  const Json reached{{"url", "http://127.0.0.1:8000/orders/done"}};
  // The address reached is printed alone; neither the pattern nor the word `url` may appear beside
  // it.
  EXPECT_EQ(shown_for(c, false, &reached).out, "http://127.0.0.1:8000/orders/done\n");
  // The address is asked for with the command's global keys.
  const Json command{{"action", "wait"}, {"url", "**/done"}, {"_targetId", "T1"}, {"timeout", 500}};
  // Built by hand because follow_up takes the whole answer, with `success` and `data`, and not the
  // row's data.
  const Json answer{{"success", true}, {"data", {{"url", "**/done"}, {"waited", "url"}}}};
  // The whole object is compared, so it also proves what is left behind: `url` and `timeout`
  // belong to the wait and are dropped, while `_targetId` is kept so that the question goes to the
  // same target. The extra parentheses are required, as the preprocessor would split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(follow_up(command, answer), (Json{{"action", "url"}, {"_targetId", "T1"}}));
  // The command passed here still contains a `url`. That no second command results shows that the
  // decision rests on the answer's `waited`, here `selector`.
  EXPECT_EQ(follow_up(command, Json{{"success", true}, {"data", {{"selector", "#a"}, {"waited", "selector"}}}}),
            std::nullopt);
}

// The form for programs: with `whole_answer` set, standard output is the answer as JSON and
// nothing is summed up or left out.
TEST(Answer, JsonKeepsTheWholeAnswer) {
  const Rendering c{"count", R"({"count":2,"selector":"input"})", ""};
  // Parsing is a check in itself, since any text before or after the JSON would make it throw. The
  // result is const, so reading a member with `[]` doesn't create it; the key has to exist.
  const Json whole = Json::parse(shown_for(c, true).out);
  // A number in the JSON, not the text `2` of the plain form.
  EXPECT_EQ(whole["data"]["count"], 2);
  // The lifecycle record, which the plain text hides, has to survive here down to its nested
  // members.
  EXPECT_EQ(whole["data"]["lifecycle"]["effectiveLaunch"]["engine"], "chrome");
  // Stands beside `data` and not in it, so printing the data alone would fail this.
  EXPECT_EQ(whole["targetId"], "9422");
}

// Covers both ends of a confirmation: the answer that asks for one in place of the action's
// result, and the answer to `confirm`, which carries the result of the action that was held back.
TEST(Answer, ACommandThatNeedsConfirmationSaysHowToGiveIt) {
  // The answer counts as a success and its action is `click`, so the usual `click` summary has to
  // give way when the data says `confirmation_required`.
  const Rendering c{"click", R"({"action":"click","confirmation_id":"c_1","confirmation_required":true})", ""};
  // The id `c_1` is filled into both commands so that either can be copied as it stands, and the
  // action's name comes from the data.
  EXPECT_EQ(shown_for(c).out,
            "confirmation required for click: run `corvane confirm c_1` to go ahead or `corvane deny c_1`\n");
  // A confirmed command that failed is a failure.
  const Rendering failed{"confirm", R"({"action":"click","confirmed":true,"result":{"success":false,"error":"gone"}})", ""};
  // Two levels of success meet here: the outer one, set by shown_for, is true because the
  // confirmation itself worked, while the inner `result` failed. The `confirm` row of the main
  // table is the counterpart, where the inner data is printed as for the action itself.
  const Shown shown = shown_for(failed);
  // The inner result decides. Going by the outer `success` would report 0 for a click that didn't
  // happen.
  EXPECT_EQ(shown.status, 1);
  // The inner error stands alone, in the same form as if the action had failed directly.
  EXPECT_EQ(shown.err, "gone\n");
  // No `confirmed=true` may be printed, as it would read like a completed action.
  EXPECT_EQ(shown.out, "");
}

// Text from the page: no control character reaches the terminal raw.
TEST(Answer, ControlCharactersFromThePageAreEscaped) {
  // The literal is split after `\x9b` because a hex escape takes in as many hex digits as follow,
  // and the 3 and 1 of `31m` would be read as part of it. The two bytes c2 9b are the UTF-8 form
  // of U+009B, the single-character counterpart of ESC followed by `[`.
  const std::string esc = "\x1b[2J", csi = "\xc2\x9b" "31m", bell = "\x07";
  const std::vector<std::pair<Rendering, std::string>> cases = {
      {{"evaluate", R"({"result":"a\u001b[31mred\u009b1m\nnext\tcol\r\nend\rover"})", ""},
       "a\\u001b[31mred\\u009b1m\nnext\tcol\r\nend\\rover\n"},
      {{"title", R"({"title":"T\u001b]0;evil\u0007 \u0085x"})", ""}, "T\\u001b]0;evil\\u0007 \\u0085x\n"},
      {{"navigate", R"({"title":"a\nb","url":"u"})", ""}, "a\\nb\n"},
      {{"tab_list", R"({"tabs":[{"active":true,"tabId":"t1","title":"x\u001b[8m\"q\"","url":"http://h/\u009b"}]})", ""},
       "* t1 \"x\\u001b[8m\\\"q\\\"\" http://h/\\u009b\n"},
      {{"console", R"({"messages":[{"text":"\u001b[31mred","type":"log"}]})", ""}, "[log] \\u001b[31mred\n"},
      {{"cookies_get", R"({"cookies":[{"domain":"d","name":"n","path":"/","session":true,"value":"\u001bv"}]})", ""},
       "n=\\u001bv domain=d path=/ session\n"},
      {{"click", R"({"clicked":"#a\u001b"})", ""}, "clicked=\"#a\\u001b\"\n"},
  };
  // The expected text comes from the pair's second member; the row's own `out` is empty in these
  // cases.
  for (const auto& [c, out] : cases) EXPECT_EQ(shown_for(c).out, out) << c.data;
  // The whole answer too: JSON escapes C0 characters itself, and the C1 ones here.
  const Rendering c{"evaluate", R"({"result":"\u009b31m\u001b"})", ""};
  // The same kind of value through the JSON form, which takes a different path from the plain text
  // and so needs its own check.
  const std::string whole = shown_for(c, true).out;
  // Searches for the raw bytes of U+009B. JSON permits that character unescaped in a string, so
  // valid JSON alone wouldn't guarantee this.
  EXPECT_EQ(whole.find("\xc2\x9b"), std::string::npos) << whole;
  // The counterpart for a C0 character, the escape byte itself.
  EXPECT_EQ(whole.find('\x1b'), std::string::npos) << whole;
  // Reading the text back gives the original characters, which proves that they were escaped and
  // not removed: a program that parses the output loses nothing.
  EXPECT_EQ(Json::parse(whole)["data"]["result"], "\xc2\x9b" "31m\x1b");
  // An error's text and a warning's.
  const Json answer{{"success", false}, {"error", "Evaluation error: bad" + esc + bell}, {"warning", "w" + csi}};
  // Called directly, because shown_for builds successful answers only. The empty options mean
  // plain output with no typed words.
  const Shown failed = show_answer(answer, Json{{"action", "evaluate"}}, {});
  EXPECT_EQ(failed.err, "Warning: w\\u009b31m\nEvaluation error: bad\\u001b[2J\\u0007\n");
}

// Each bidirectional control would reorder what the terminal shows after it.
TEST(Answer, BidirectionalControlsFromThePageAreEscaped) {
  // Covers U+202A to U+202E, U+2066 to U+2069, U+200E and U+200F, in titles, results, object keys,
  // lists and logs, as these are printed by different renderers. The last case marks the borders:
  // U+200D, U+2065 and U+206A pass through as they are, while U+2029, the paragraph separator, is
  // escaped. In its expected text a single backslash makes the character itself and a doubled one
  // the visible escape.
  const std::vector<std::pair<Rendering, std::string>> cases = {
      {{"title", R"({"title":"a\u202eb\u202ac\u202bd\u202ce\u202df"})", ""},
       "a\\u202eb\\u202ac\\u202bd\\u202ce\\u202df\n"},
      {{"evaluate", R"({"result":"x\u2066y\u2067z\u2068w\u2069\nv\u200eu\u200f"})", ""},
       "x\\u2066y\\u2067z\\u2068w\\u2069\nv\\u200eu\\u200f\n"},
      {{"evaluate", R"({"result":{"k\u202e":["\u2067"]}})", ""}, "{\"k\\u202e\":[\"\\u2067\"]}\n"},
      {{"gettext", R"({"text":"fed\u202ecba"})", ""}, "fed\\u202ecba\n"},
      {{"tab_list", R"({"tabs":[{"active":true,"tabId":"t1","title":"t\u202e","url":"http://h/\u2066"}]})", ""},
       "* t1 \"t\\u202e\" http://h/\\u2066\n"},
      {{"console", R"({"messages":[{"text":"m\u200f","type":"log"}]})", ""}, "[log] m\\u200f\n"},
      {{"errors", R"({"errors":[{"text":"e\u202d"}]})", ""}, "e\\u202d\n"},
      {{"cookies_get", R"({"cookies":[{"domain":"d","name":"n\u202e","path":"/","session":true,"value":"v\u2068"}]})",
        ""},
       "n\\u202e=v\\u2068 domain=d path=/ session\n"},
      {{"click", R"({"clicked":"#a\u202e"})", ""}, "clicked=\"#a\\u202e\"\n"},
      // Neighbours of the controls are text.
      {{"title", R"({"title":"\u200d\u2029\u2065\u206a\u2029"})", ""}, "\u200d\\u2029\u2065\u206a\\u2029\n"},
  };
  // The label is the row's JSON source, where the controls are still written as escapes, so a
  // failure message doesn't get reordered by its own label.
  for (const auto& [c, out] : cases) EXPECT_EQ(shown_for(c).out, out) << c.data;
  // JSON permits these characters unescaped as well, so the whole answer has to escape them on its
  // own account.
  const std::string whole = shown_for({"evaluate", R"({"result":"\u202e\u2066\u200f"})", ""}, true).out;
  // The three bytes are U+202E in UTF-8.
  EXPECT_EQ(whole.find("\xe2\x80\xae"), std::string::npos) << whole;
  // The escapes have to decode to the same three characters, so here too nothing is dropped.
  EXPECT_EQ(Json::parse(whole)["data"]["result"], "\u202e\u2066\u200f");
  // A failed answer again, so shown_for can't be used. There is no warning this time, and the
  // error is the sole line expected.
  const Shown failed = show_answer(Json{{"success", false}, {"error", "Evaluation error: \u202ebad"}},
                                   Json{{"action", "evaluate"}}, {});
  // The error's text goes through the same escaping as page content, because an evaluation error
  // can quote what the page threw.
  EXPECT_EQ(failed.err, "Evaluation error: \\u202ebad\n");
}

// A command line, the answer it received, and what must appear on standard error. The members own
// their contents, unlike those of Rendering, because some of the texts are formatted at run time
// and would be gone by the time the case is read.
struct HintCase {
  // The words as a shell would hand them over, without the program's name, already split and
  // unquoted. At least one is needed, since the first one labels failures.
  std::vector<std::string> words;  // the command line
  // The entire answer with `success`, not just its data, so that a case can be an error, carry a
  // code or a warning, or be a success with a note.
  Json answer;
  // The full text: the engine's message or warning first, then any hints, one per line. A case
  // that repeats just the message states that no hint may follow.
  std::string err;  // standard error
};

// The engine's text as it is, then what to do instead.
TEST(Answer, EngineTextsThatLeaveASlipGetAHint) {
  // The `{}` is filled with the engine's name for an action, such as `gettext`, which is not what
  // a user types. fmt checks format strings at compile time and this one is a run-time string,
  // hence the `fmt::runtime` around it at each use.
  const std::string blocked = "A JavaScript confirm dialog is blocking the page: \"Sure?\". Resolve it with `dialog "
                              "accept` or `dialog dismiss`, then retry `{}`.";
  // Shortens the common case of an error without code or warning; the cases that need more members
  // write out their JSON.
  auto failed = [](std::string error) { return Json{{"success", false}, {"error", std::move(error)}}; };
  const std::vector<HintCase> cases = {
      {{"open", "example.com"},
       failed("CDP error (Page.navigate): Cannot navigate to invalid URL"),
       "CDP error (Page.navigate): Cannot navigate to invalid URL\n"
       "Hint: write the address with its scheme: corvane open https://example.com\n"},
      {{"goto", "localhost:3000/x"},
       failed("Navigation failed: net::ERR_ABORTED"),
       "Navigation failed: net::ERR_ABORTED\nHint: write the address with its scheme: corvane goto "
       "http://localhost:3000/x\n"},
      {{"--session", "s", "diff", "url", "a.test/x y", "https://b.test"},
       failed("CDP error (Page.navigate): Cannot navigate to invalid URL"),
       "CDP error (Page.navigate): Cannot navigate to invalid URL\n"
       "Hint: write the address with its scheme: corvane --session s diff url 'https://a.test/x y' https://b.test\n"},
      {{"open", "https://a.test"}, failed("Navigation failed: net::ERR_CONNECTION_REFUSED"),
       "Navigation failed: net::ERR_CONNECTION_REFUSED\n"},
      {{"click", "@e68"},
       Json{{"success", false}, {"error", "Unknown ref: e68"}, {"code", "unknown_ref"}},
       "Unknown ref: e68\nHint: references come from the last snapshot and end when the page changes; take a new "
       "one (corvane snapshot -i) and use its references\n"},
      {{"get", "text", "body"},
       failed(fmt::format(fmt::runtime(blocked), "gettext")),
       fmt::format(fmt::runtime(blocked), "gettext") + "\nHint: `gettext` is `corvane get text` on the command line\n"},
      // The words the user typed, of the rows that share an action.
      {{"find", "last", "li", "text"},
       failed(fmt::format(fmt::runtime(blocked), "nth")),
       fmt::format(fmt::runtime(blocked), "nth") + "\nHint: `nth` is `corvane find last` on the command line\n"},
      // An action's name that is the program's first word for it needs no hint; another alias gets the first.
      {{"reload"},
       failed("The page in this tab has crashed (renderer crashed). Load it again with `navigate` or `reload`, or "
              "open a new tab with `tab_new`, then retry `reload`."),
       "The page in this tab has crashed (renderer crashed). Load it again with `navigate` or `reload`, or open a "
       "new tab with `tab_new`, then retry `reload`.\nHint: `navigate` is `corvane open` on the command line\n"
       "Hint: `tab_new` is `corvane tab new` on the command line\n"},
      // `read` takes an address without a scheme for an https one: a local one was most likely http.
      {{"read", "127.0.0.1:8712/index.html"},
       failed("Read request failed: Connection failed: SSL connect error: OpenSSL/3.0.19: error:0A00010B:SSL "
              "routines::wrong version number"),
       "Read request failed: Connection failed: SSL connect error: OpenSSL/3.0.19: error:0A00010B:SSL "
       "routines::wrong version number\nHint: write the address with its scheme: corvane read "
       "http://127.0.0.1:8712/index.html\n"},
      {{"read", "https://a.test/"}, failed("Read request failed: HTTP 404"), "Read request failed: HTTP 404\n"},
      {{"read", "a.test/"}, failed("Read request failed: HTTP 404"), "Read request failed: HTTP 404\n"},
      {{"network", "request", "1"}, failed("Request not found"),
       "Request not found\nHint: request ids come from `corvane network requests` (the first one of the session "
       "starts the recording)\n"},
      {{"network", "body", "http://127.0.0.1:8712/"},
       failed("Timeout waiting for response matching 'http://127.0.0.1:8712/'"),
       "Timeout waiting for response matching 'http://127.0.0.1:8712/'\nHint: `network body` waits for a new "
       "response to that address; for one that came before it, find its id with `corvane network requests` and "
       "read it with `corvane network request <id>`\n"},
      {{"frame", "find", "--name", "x"}, failed("Frame not found; inspect the frame tree and choose one exact frame"),
       "Frame not found; inspect the frame tree and choose one exact frame\nHint: `corvane frame list` lists the "
       "frames with their names and addresses\n"},
      {{"clipboard", "read"},
       failed("Evaluation error: NotAllowedError: Failed to execute 'readText' on 'Clipboard': Read permission "
              "denied."),
       "Evaluation error: NotAllowedError: Failed to execute 'readText' on 'Clipboard': Read permission denied.\n"
       "Hint: grant the page the clipboard first: corvane set permissions clipboardReadWrite "
       "clipboardSanitizedWrite\n"},
      {{"video", "start", "v.webm"},
       Json{{"success", true},
            {"data", {{"fps", 30}, {"note", "Video recording started. Use video_stop to save the recording."}}}},
       "Hint: `video_stop` is `corvane video stop` on the command line\n"},
      {{"wait", "--timeout", "300"},
       Json{{"success", true},
            {"warning", "A JavaScript prompt dialog is blocking the page: \"name?\" — use `dialog accept` or "
                        "`dialog dismiss` to resolve it"},
            {"data", {{"ms", 300}, {"waited", "timeout"}}}},
       "Warning: A JavaScript prompt dialog is blocking the page: \"name?\" — use `dialog accept` or `dialog "
       "dismiss` to resolve it\n"},
  };
  // Each case goes the way of a real command: the words are parsed, then the prepared answer is
  // shown for the command that came out.
  for (const HintCase& c : cases) {
    // Using the real parser keeps the command and its pattern in agreement with the words. Written
    // by hand, they could drift from the grammar and the hints would be tested against a command
    // nobody can send.
    auto read = read_command_line(c.words);
    // ASSERT and not EXPECT, because `std::get` below would throw if the words did not parse to an
    // Invocation. It leaves the test at once, so the cases after a bad one are not run.
    ASSERT_TRUE(std::holds_alternative<Invocation>(read)) << c.words.front();
    // Refers into `read`, which therefore has to stay unchanged until the end of this round.
    const auto& invocation = std::get<Invocation>(read);
    // `typed` is what the tests above leave out. The engine's `nth` alone can't say which command
    // to name; with the typed words known, the hint says `corvane find last`.
    const Shown shown =
        show_answer(c.answer, invocation.command, {.typed = {.words = c.words, .pattern = invocation.pattern}});
    // Looks at standard error alone. For the two successful answers, `video start` and `wait`,
    // this shows that hints and warnings are kept off standard output, where the result goes.
    EXPECT_EQ(shown.err, c.err) << c.words.front();
  }
}

}  // namespace
}  // namespace corvane::cli
