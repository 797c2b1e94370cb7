"""The skills catalogue as a user meets it: every row of the command
reference names an action the engine routes, with keys the engine reads;
every command line the documents show reads through the corvane program;
the core quick start, the three templates and the WebMCP steps do what the
documents say when bash runs them with the real program on PATH."""

import importlib.util
import json
import os
import re
import shlex
import subprocess

import pytest

import fixture_pages
from cli_program import PROGRAM, cli  # noqa: F401 (a fixture)
from conftest import ROOT

SKILLS = ROOT / "skills"
# The engine's sources: the program's own (cli/src/cli, which names the
# answers' keys to print them) read no command.
SOURCES = [p for d in ("cli/src", "adapter") for p in (ROOT / d).rglob("*")
           if p.suffix in (".cpp", ".hpp") and (ROOT / "cli/src/cli") not in p.parents]
LITERALS = {m for p in SOURCES for m in re.findall(r'"([A-Za-z_][A-Za-z0-9_]*)"', p.read_text())}

# The program's own reading of the command reference (its grammar generator).
_spec = importlib.util.spec_from_file_location("command_table", ROOT / "cli/src/cli/command_table.py")
command_table = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(command_table)
ROWS, GLOBALS, _ = command_table.read_tables((SKILLS / "core/references/commands.md").read_text())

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
    _, _, _, fixed, positionals, options = row
    keys = set(json.loads(fixed)) if fixed else set()
    keys.update(key for _, key, *_ in positionals)
    keys.update(key for _, key, *_ in options)
    return {part for key in keys for part in key.split(".")}


def test_every_row_names_a_routed_action_and_keys_the_engine_reads(native):
    routed, pending = routed_actions(), actions_not_built()
    assert len(ROWS) > 150
    unread = []
    for row in ROWS:
        name, action = row[0], row[2]
        if action.endswith("()"):
            assert hasattr(native, action[:-2]), name
            continue
        assert action in routed or action in pending, f"{name}: {action} is not routed"
        if action in routed:
            unread += [f"{name}: {key}" for key in sorted(keys_of(row)) if key not in LITERALS]
    assert not unread
    for option, engine_option, key, *_ in GLOBALS:
        assert (engine_option or key or "") in LITERALS | {""}, option


def code_words(text):
    """The words of one command in shell text: up to the first shell operator
    outside quotes or the first comment."""
    lexer = shlex.shlex(text, posix=True, punctuation_chars=";&|()<>")
    lexer.whitespace_split = True
    words = []
    for token in lexer:
        if token and all(c in ";&|()<>" for c in token):
            break
        words.append(token)
    return words


def command_lines(path, text):
    """Every corvane command a document shows, as (where, words after the
    command word): lines of code blocks and shell templates (also inside
    "$(...)"), and inline code in prose (mentions, which may span lines)."""
    found = []
    in_code = path.endswith(".sh")
    prose, prose_start = [], 0

    def mentions():
        for match in re.finditer(r"`corvane ([^`]+)`", " ".join(prose)):
            words = shlex.split(match.group(1))
            ends = [i for i, word in enumerate(words) if word in (">", ">>", "|", "&&", ";")]
            found.append((f"{path}:{prose_start} (mention)", words[:ends[0]] if ends else words))
        prose.clear()

    for number, line in enumerate(text.splitlines(), 1):
        if not path.endswith(".sh") and line.lstrip().startswith("```"):
            mentions()
            in_code = not in_code
            continue
        if in_code:
            for match in re.finditer(r"(?:^|\$\(|[;&|]\s*|\bthen\s+|\bdo\s+|\bif\s+|!\s+)\s*corvane\s+(.*)", line):
                if line.lstrip().startswith("#"):
                    break
                found.append((f"{path}:{number}", code_words(match.group(1))))
        elif line.strip():
            if not prose:
                prose_start = number
            prose.append(line.strip())
        else:
            mentions()
    mentions()
    return found


def documents():
    return {path.relative_to(SKILLS).as_posix(): path.read_text()
            for path in sorted(SKILLS.rglob("*")) if path.is_file()}


# A word the documents leave to the reader ("$URL", "<url>", "…"): known only when the line runs.
PLACEHOLDER = re.compile(r"\$|^<[^>]+>$|…")


def test_every_command_line_of_the_documents_reads():
    lines = [(where, words) for path, text in documents().items() for where, words in command_lines(path, text)]
    assert len(lines) > 200
    env = {**os.environ, "CORVANE_CLI_PRINT_COMMAND": "1"}
    failures = []
    for where, words in lines:
        done = subprocess.run([str(PROGRAM), *words], env=env, capture_output=True, text=True, timeout=30)
        if done.returncode == 0:
            continue
        quoted = re.findall(r"'([^']*)'", done.stderr)
        if where.endswith("(mention)") and " needs " in done.stderr:
            continue  # prose may name a command without its arguments
        if any(PLACEHOLDER.search(word) for word in quoted):
            continue
        failures.append(f"{where}: {' '.join(words)}: {done.stderr.strip()}")
    assert not failures, "\n".join(failures)


def section_blocks(text, heading):
    """The fenced blocks of a document's section, as (language, text)."""
    section = text.split(f"\n## {heading}\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```(\w*)\n(.*?)```", section, re.S)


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
CONTACT = """<!doctype html><title>Contact</title><form action="/sent" method="post">
<label>Name <input name="name"></label><label for="mail">Email</label><input id="mail" name="email">
<button>Submit</button></form>"""
SENT = "<!doctype html><title>Sent</title><p>Thanks, we got it</p>"
# The app's login sets a session cookie; its home page sends visitors without
# one back to the login.
APP_LOGIN = """<!doctype html><title>Log in</title><form id="f" action="/home">
<label>Email <input name="user"></label><label>Password <input name="pass" type="password"></label>
<button>Sign in</button></form>
<script>document.getElementById('f').onsubmit = () => { document.cookie = 'session=ok; path=/'; };</script>"""
APP_HOME = """<!doctype html><title>Home</title>
<script>if (!document.cookie.includes('session=ok')) location.replace('/login-required');</script><h1>Home</h1>"""


@pytest.fixture(scope="module")
def site():
    server = fixture_pages.PageServer({"/login": SIGN_IN, "/welcome": WELCOME, "/notes": ARTICLE, "/todo": TODO,
                                       "/contact": CONTACT, "/sent": SENT, "/app/login": APP_LOGIN,
                                       "/home": APP_HOME, "/login-required": "<title>Log in first</title>"})
    yield server
    server.close()


def document(path):
    return (SKILLS / path).read_text()


def test_the_core_quick_start_does_what_it_says(cli, site, tmp_path):
    blocks = section_blocks(document("core/SKILL.md"), "Quick start")
    steps = next(body for language, body in blocks if language == "bash")
    shown = next(body for language, body in blocks if language == "text").strip()
    done = cli.shell(steps.replace("https://example.com", site.url("")), tmp_path,
                     env={"PASSWORD": "correct horse"})
    assert done.returncode == 0, done.stderr
    assert cli.answer("snapshot", interactive=True)["snapshot"] == shown
    promised = re.search(r"corvane get title\s+# → (.+)", steps).group(1).strip()
    assert cli.answer("title")["title"] == promised
    assert cli.exchanges()[-1][0] == {"action": "close"}
    posted = dict(pair.split("=") for pair in site.posts()[-1][1].split("&"))
    assert posted == {"email": "ada%40example.com", "password": "correct+horse"}


def test_the_capture_template_writes_its_four_files(cli, site, tmp_path):
    script = document("core/templates/capture-workflow.sh")
    out = tmp_path / "capture"
    done = cli.shell(script, tmp_path, args=[site.url("/notes"), str(out)])
    assert done.returncode == 0, done.stderr
    assert f"Captured {site.url('/notes')} into {out}" in done.stdout
    png = (out / "page.png").read_bytes()
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    assert int.from_bytes(png[20:24], "big") > 720  # the whole document, taller than the viewport
    structure = (out / "structure.txt").read_text()
    assert 'heading "Field notes"' in structure and site.url("/more") in structure
    assert "Herons wait at dawn." in (out / "text.txt").read_text()
    assert (out / "page.pdf").read_bytes()[:5] == b"%PDF-"
    assert cli.exchanges()[-1][0] == {"action": "close"}


def test_the_form_template_fills_submits_and_verifies(cli, site, tmp_path):
    script = document("core/templates/form-automation.sh")
    done = cli.shell(script, tmp_path, args=[site.url("/contact"), "Thanks, we got it"])
    assert done.returncode == 0, done.stderr
    assert site.posts()[-1] == ("/sent", "name=Ada+Lovelace&email=ada%40example.com")
    assert (tmp_path / "form-result.png").read_bytes()[:4] == b"\x89PNG"
    failed = cli.shell(script, tmp_path, args=[site.url("/contact"), "Never shown"])
    assert failed.returncode != 0 and "Wait timed out after 15000ms" in failed.stderr


def test_the_login_template_logs_in_once_and_reuses_the_state(cli, site, tmp_path):
    script = document("core/templates/authenticated-session.sh")
    args = [site.url("/app/login"), site.url("/home")]
    first = cli.shell(script, tmp_path, args=args, env={"APP_USERNAME": "ada", "APP_PASSWORD": "pw"})
    assert first.returncode == 0, first.stderr
    assert "state saved to ./auth-state.json" in first.stdout
    state = tmp_path / "auth-state.json"
    assert state.stat().st_mode & 0o777 == 0o600
    assert [c["name"] for c in json.loads(state.read_text())["cookies"]] == ["session"]
    again = cli.shell(script, tmp_path, args=args, env={"APP_USERNAME": "", "APP_PASSWORD": ""})
    assert again.returncode == 0, again.stderr
    assert "Logged in from ./auth-state.json" in again.stdout


def test_the_webmcp_steps_list_and_invoke_a_tool(cli, site, tmp_path):
    blocks = section_blocks(document("webmcp-gen/SKILL.md"), "Steps")
    steps = next(body for language, body in blocks if language == "bash")
    (tmp_path / "webmcp-tools.js").write_text(next(body for language, body in blocks if language == "js"))
    done = cli.shell(steps.replace("http://localhost:3000", site.url("")), tmp_path)
    assert done.returncode == 0, done.stderr
    listed = {tool["name"]: tool for tool in cli.answer("webmcp_list")["tools"]}
    assert listed["add_todo"]["inputSchema"]["required"] == ["title"]
    invoked = cli.answer("webmcp_invoke")
    assert invoked["status"] == "completed", invoked
    assert invoked["output"] == {"content": [{"type": "text", "text": "Added Buy milk"}]}
    assert done.stdout.splitlines()[-1] == "Buy milk"
