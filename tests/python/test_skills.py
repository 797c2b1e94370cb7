"""The skills catalogue as a user meets it: every command line the documents
show resolves through the command table to an action the engine routes, with
keys the engine reads; the core quick start, the capture template and the
WebMCP steps do what the documents say when run as their JSON commands."""

import pathlib
import re
import shlex

import pytest

import fixture_pages
import skill_commands
from conftest import run

ROOT = skill_commands.ROOT
SOURCES = [p for d in ("cli/src", "adapter") for p in (ROOT / d).rglob("*") if p.suffix in (".cpp", ".hpp")]
LITERALS = {m for p in SOURCES for m in re.findall(r'"([A-Za-z_][A-Za-z0-9_]*)"', p.read_text())}


def routed_actions():
    """Action names the dispatcher's table holds or a room registers."""
    names = set()
    for source in SOURCES:
        text = source.read_text()
        names.update(re.findall(r'\{"([a-z_0-9]+)", \[\]\(HandlerArgs', text))
        names.update(re.findall(r'register_handler\("([a-z_0-9]+)"', text))
    return names


def actions_not_built():
    """Actions the README lists as not in this build yet."""
    readme = (ROOT / "README.md").read_text()
    if "## Not in this build yet" not in readme:
        return set()
    section = readme.split("## Not in this build yet", 1)[1].split("\n## ", 1)[0]
    return set(re.findall(r"`([a-z_]+)`", section))


def keys_of(row):
    keys = set(row.fixed)
    keys.update(key for _, key, *_ in row.positionals)
    keys.update(key for key, *_ in row.options.values())
    return {part for key in keys for part in key.split(".")}


def test_every_row_names_a_routed_action_and_keys_the_engine_reads(native):
    routed, pending = routed_actions(), actions_not_built()
    assert len(skill_commands.ROWS) > 150
    unread = []
    for row in skill_commands.ROWS:
        name = " ".join(row.words)
        if row.action.endswith("()"):
            assert hasattr(native, row.action[:-2]), name
            continue
        assert row.action in routed or row.action in pending, f"{name}: {row.action} is not routed"
        if row.action in routed:
            unread += [f"{name}: {key}" for key in sorted(keys_of(row)) if key not in LITERALS]
    assert not unread
    for option, (engine_option, key, _, _) in skill_commands.GLOBALS.items():
        assert (engine_option or key or "") in LITERALS | {""}, option


def test_every_command_line_of_the_documents_resolves():
    found, failures = 0, []
    for path, text in skill_commands.documents().items():
        for where, words in skill_commands.command_lines(path, text):
            found += 1
            try:
                skill_commands.translate(words, mention=where.endswith("(mention)"))
            except skill_commands.Unresolved as reason:
                failures.append(f"{where}: {' '.join(words)}: {reason}")
    assert found > 200
    assert not failures, "\n".join(failures)


@pytest.mark.parametrize("line, command", [
    ("open https://a.test --wait-until networkidle", {"action": "navigate", "url": "https://a.test",
                                                      "waitUntil": "networkidle"}),
    ("snapshot -i -d 3", {"action": "snapshot", "interactive": True, "maxDepth": 3}),
    ("find role button click --name Save", {"action": "getbyrole", "role": "button", "subaction": "click",
                                            "name": "Save"}),
    ("launch --proxy http://p:8080 --proxy-bypass localhost --no-webmcp",
     {"action": "launch", "proxy": {"server": "http://p:8080", "bypass": "localhost"}, "webmcp": False}),
    ("upload @e4 a.pdf b.pdf", {"action": "upload", "selector": "@e4", "files": ["a.pdf", "b.pdf"]}),
    ("tab list --json", {"action": "tab_list"}),
    ("react tree --json", {"action": "react_tree", "json": True}),
    ("--session s click @e2 --input-mode human", {"action": "click", "selector": "@e2", "inputMode": "human"}),
    ("dialog accept yes", {"action": "dialog", "response": "accept", "promptText": "yes"}),
    ("role button click --name Save", {"action": "getbyrole", "role": "button", "subaction": "click",
                                       "name": "Save"}),
    ("find last li text", {"action": "nth", "index": -1, "selector": "li", "subaction": "text"}),
])
def test_translation_follows_the_table(line, command):
    assert skill_commands.translate(shlex.split(line))[0] == command


@pytest.mark.parametrize("line", ["snapshot --interactiv", "opne https://a.test", "fill @e1", "click @e1 @e2"])
def test_translation_refuses_what_the_table_lacks(line):
    with pytest.raises(skill_commands.Unresolved):
        skill_commands.translate(shlex.split(line))


def section_blocks(text, heading):
    """The fenced blocks of a document's section, as (language, text)."""
    section = text.split(f"\n## {heading}\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```(\w*)\n(.*?)```", section, re.S)


def expand(line, variables):
    return re.sub(r"\$\{?(\w+)\}?|\$\(cat ([\w.-]+)\)",
                  lambda m: variables[m.group(1) or m.group(2)], line)


def main_value(data):
    for key in ("snapshot", "text", "title", "url", "result", "path"):
        if key in data:
            return data[key]
    return None


def run_line(browser, line, variables):
    """Runs one documented command line; a "> file" redirection receives the
    answer's main value. Returns the answer's data."""
    words = [expand(word, variables) for word in skill_commands.code_words(line)]
    assert words[0] == "corvane", line
    command, _ = skill_commands.translate(words[1:])
    answer = run(browser, command)
    assert answer["success"], (line, answer)
    target = re.search(r">\s*(\S+)\s*$", expand(line, variables))
    if target:
        pathlib.Path(target.group(1).strip('"')).write_text(main_value(answer["data"]))
    return answer["data"]


SIGN_IN = """<!doctype html><title>Sign in</title>
<h1>Sign in</h1>
<form action="/welcome" method="post">
<label>Email <input name="email" type="email"></label>
<label>Password <input name="password" type="password"></label>
<button type="submit">Sign in</button>
</form><a href="/help">Help</a>"""
WELCOME = "<!doctype html><title>Welcome</title><h1>Welcome back</h1><p>You are signed in.</p>"
ARTICLE = ("<!doctype html><title>Field notes</title><h1>Field notes</h1><p>Herons wait at dawn.</p>"
           "<a href='/more'>More notes</a>" + "<p>filler</p>" * 120)
TODO = """<!doctype html><title>Todo</title><h1>Todo</h1>
<form id="add"><input id="title" placeholder="What needs doing?"><button>Add</button></form><ul id="items"></ul>
<script>document.getElementById('add').onsubmit = (e) => {
  e.preventDefault();
  const li = document.createElement('li');
  li.textContent = document.getElementById('title').value;
  document.getElementById('items').append(li);
  document.getElementById('title').value = '';
};</script>"""


@pytest.fixture(scope="module")
def site():
    server = fixture_pages.PageServer({"/login": SIGN_IN, "/welcome": WELCOME, "/notes": ARTICLE, "/todo": TODO})
    yield server
    server.close()


@pytest.fixture
def user(native):
    browser = native.NativeBrowser()
    yield browser
    run(browser, {"action": "close"})
    del browser


def test_the_core_quick_start_does_what_it_says(user, site):
    text = (skill_commands.SKILLS / "core/SKILL.md").read_text()
    blocks = section_blocks(text, "Quick start")
    steps = next(body for language, body in blocks if language == "bash")
    shown = next(body for language, body in blocks if language == "text").strip()
    variables = {"PASSWORD": "correct horse"}
    ran = []
    for line in steps.splitlines():
        line = line.replace("https://example.com", site.url(""))
        data = run_line(user, line, variables)
        ran.append(line.split()[1])
        if line.split()[1:3] == ["snapshot", "-i"]:
            assert data["snapshot"] == shown
        promised = re.search(r"# → (.+)$", line)
        if promised:
            assert main_value(data) == promised.group(1).strip()
    assert ran[-1] == "close" and len(ran) >= 6
    posted = dict(pair.split("=") for pair in site.posts()[-1][1].split("&"))
    assert posted["email"] == "ada%40example.com" and posted["password"] == "correct+horse"


def test_the_capture_template_writes_its_four_files(user, site, tmp_path):
    script = (skill_commands.SKILLS / "core/templates/capture-workflow.sh").read_text()
    variables = {"URL": site.url("/notes"), "OUT": str(tmp_path)}
    steps = [line for line in script.splitlines() if line.startswith("corvane ")]
    assert steps[0].startswith("corvane open")
    for line in steps:
        run_line(user, line, variables)
    png = (tmp_path / "page.png").read_bytes()
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    assert int.from_bytes(png[20:24], "big") > 720  # the whole document, taller than the viewport
    structure = (tmp_path / "structure.txt").read_text()
    assert 'heading "Field notes"' in structure and site.url("/more") in structure
    assert "Herons wait at dawn." in (tmp_path / "text.txt").read_text()
    assert (tmp_path / "page.pdf").read_bytes()[:5] == b"%PDF-"


def test_the_webmcp_steps_list_and_invoke_a_tool(user, site):
    text = (skill_commands.SKILLS / "webmcp-gen/SKILL.md").read_text()
    blocks = section_blocks(text, "Steps")
    steps = next(body for language, body in blocks if language == "bash")
    tool = next(body for language, body in blocks if language == "js")
    variables = {"webmcp-tools.js": tool}
    answers = {}
    for line in steps.splitlines():
        line = line.replace("http://localhost:3000", site.url(""))
        answers[" ".join(line.split()[1:3])] = run_line(user, line, variables)
    listed = {tool["name"]: tool for tool in answers["webmcp list"]["tools"]}
    assert listed["add_todo"]["inputSchema"]["required"] == ["title"]
    invoked = answers["webmcp invoke"]
    assert invoked["status"] == "completed", invoked
    assert invoked["output"] == {"content": [{"type": "text", "text": "Added Buy milk"}]}
    assert answers["get text"]["text"] == "Buy milk"
