"""The skills catalogue as a user meets it: every command line the documents
show resolves through the command table to an action the engine routes, with
keys the engine reads; the core quick start, the three templates and the
WebMCP steps do what the documents say when bash runs them, their corvane
commands going to one engine as their JSON commands."""

import json
import os
import re
import shlex
import socket
import subprocess
import sys
import threading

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


def main_value(data):
    for key in ("snapshot", "text", "title", "url", "result", "path"):
        if key in data:
            return data[key]
    return None


# The corvane program the documents' shell lines call: it hands its words to
# the test's engine over a Unix socket and prints the answer's main value (the
# whole answer with --json), or the error on standard error with status 1.
SHIM = """import json, os, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(os.environ["CORVANE_TEST_SOCKET"])
s.sendall(json.dumps({"cwd": os.getcwd(), "words": sys.argv[1:]}).encode() + b"\\n")
reply = json.loads(s.makefile().readline())
sys.stdout.write(reply["out"])
sys.stderr.write(reply["err"])
sys.exit(reply["status"])
"""


class Shell:
    """Runs shell text whose corvane commands go to one engine; keeps every
    command and its answer in order."""

    def __init__(self, browser, directory):
        self.browser, self.answers = browser, []
        bin_dir = directory / "bin"
        bin_dir.mkdir()
        shim = bin_dir / "corvane"
        shim.write_text(f"#!{sys.executable}\n{SHIM}")
        shim.chmod(0o755)
        self.path = f"{bin_dir}:{os.environ['PATH']}"
        self.socket_path = str(directory / "corvane.sock")
        self.server = socket.socket(socket.AF_UNIX)
        self.server.bind(self.socket_path)
        self.server.listen()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            with connection:
                request = json.loads(connection.makefile().readline())
                connection.sendall(json.dumps(self._answer(request["words"], request["cwd"])).encode() + b"\n")

    def _answer(self, words, cwd):
        try:
            command, _ = skill_commands.translate(words)
        except skill_commands.Unresolved as reason:
            return {"out": "", "err": f"{reason}\n", "status": 2}
        here = os.getcwd()
        os.chdir(cwd)  # relative paths are the caller's, as for a program started there
        try:
            answer = run(self.browser, command)
        finally:
            os.chdir(here)
        self.answers.append((words, answer))
        if not answer["success"]:
            return {"out": "", "err": answer["error"] + "\n", "status": 1}
        value = answer if "--json" in words else main_value(answer["data"])
        text = value if isinstance(value, str) else json.dumps(value)
        return {"out": "" if value is None else text + "\n", "err": "", "status": 0}

    def run(self, script, cwd, args=(), env=None):
        environment = {**os.environ, "PATH": self.path, "CORVANE_TEST_SOCKET": self.socket_path, **(env or {})}
        return subprocess.run(["bash", "-c", script, "script", *args], cwd=cwd, env=environment,
                              capture_output=True, text=True, timeout=180)

    def answer(self, *words):
        """The data of the last command that began with these words."""
        return next(a["data"] for w, a in reversed(self.answers) if tuple(w[:len(words)]) == words)

    def close(self):
        self.server.close()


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


@pytest.fixture
def shell(native, tmp_path):
    browser = native.NativeBrowser()
    runner = Shell(browser, tmp_path)
    yield runner
    runner.close()
    run(browser, {"action": "close"})
    del browser


def document(path):
    return (skill_commands.SKILLS / path).read_text()


def test_the_core_quick_start_does_what_it_says(shell, site, tmp_path):
    blocks = section_blocks(document("core/SKILL.md"), "Quick start")
    steps = next(body for language, body in blocks if language == "bash")
    shown = next(body for language, body in blocks if language == "text").strip()
    done = shell.run(steps.replace("https://example.com", site.url("")), tmp_path,
                     env={"PASSWORD": "correct horse"})
    assert done.returncode == 0, done.stderr
    assert shell.answer("snapshot", "-i")["snapshot"] == shown
    promised = re.search(r"corvane get title\s+# → (.+)", steps).group(1).strip()
    assert shell.answer("get", "title")["title"] == promised
    assert shell.answers[-1][0] == ["close"]
    posted = dict(pair.split("=") for pair in site.posts()[-1][1].split("&"))
    assert posted == {"email": "ada%40example.com", "password": "correct+horse"}


def test_the_capture_template_writes_its_four_files(shell, site, tmp_path):
    script = document("core/templates/capture-workflow.sh")
    out = tmp_path / "capture"
    done = shell.run(script, tmp_path, args=[site.url("/notes"), str(out)])
    assert done.returncode == 0, done.stderr
    assert f"Captured {site.url('/notes')} into {out}" in done.stdout
    png = (out / "page.png").read_bytes()
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    assert int.from_bytes(png[20:24], "big") > 720  # the whole document, taller than the viewport
    structure = (out / "structure.txt").read_text()
    assert 'heading "Field notes"' in structure and site.url("/more") in structure
    assert "Herons wait at dawn." in (out / "text.txt").read_text()
    assert (out / "page.pdf").read_bytes()[:5] == b"%PDF-"
    assert shell.answers[-1][0][0] == "close"


def test_the_form_template_fills_submits_and_verifies(shell, site, tmp_path):
    script = document("core/templates/form-automation.sh")
    done = shell.run(script, tmp_path, args=[site.url("/contact"), "Thanks, we got it"])
    assert done.returncode == 0, done.stderr
    assert site.posts()[-1] == ("/sent", "name=Ada+Lovelace&email=ada%40example.com")
    assert (tmp_path / "form-result.png").read_bytes()[:4] == b"\x89PNG"
    failed = shell.run(script, tmp_path, args=[site.url("/contact"), "Never shown"])
    assert failed.returncode != 0 and "Wait timed out after 15000ms" in failed.stderr


def test_the_login_template_logs_in_once_and_reuses_the_state(shell, site, tmp_path):
    script = document("core/templates/authenticated-session.sh")
    args = [site.url("/app/login"), site.url("/home")]
    first = shell.run(script, tmp_path, args=args, env={"APP_USERNAME": "ada", "APP_PASSWORD": "pw"})
    assert first.returncode == 0, first.stderr
    assert "state saved to ./auth-state.json" in first.stdout
    state = tmp_path / "auth-state.json"
    assert state.stat().st_mode & 0o777 == 0o600
    assert [c["name"] for c in json.loads(state.read_text())["cookies"]] == ["session"]
    again = shell.run(script, tmp_path, args=args, env={"APP_USERNAME": "", "APP_PASSWORD": ""})
    assert again.returncode == 0, again.stderr
    assert "Logged in from ./auth-state.json" in again.stdout


def test_the_webmcp_steps_list_and_invoke_a_tool(shell, site, tmp_path):
    blocks = section_blocks(document("webmcp-gen/SKILL.md"), "Steps")
    steps = next(body for language, body in blocks if language == "bash")
    (tmp_path / "webmcp-tools.js").write_text(next(body for language, body in blocks if language == "js"))
    done = shell.run(steps.replace("http://localhost:3000", site.url("")), tmp_path)
    assert done.returncode == 0, done.stderr
    listed = {tool["name"]: tool for tool in shell.answer("webmcp", "list")["tools"]}
    assert listed["add_todo"]["inputSchema"]["required"] == ["title"]
    invoked = shell.answer("webmcp", "invoke")
    assert invoked["status"] == "completed", invoked
    assert invoked["output"] == {"content": [{"type": "text", "text": "Added Buy milk"}]}
    assert done.stdout.splitlines()[-1] == "Buy milk"
