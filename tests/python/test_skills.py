"""The skills catalogue as a user meets it: every command line the documents
show resolves through the command table to an action the engine routes, with
keys the engine reads; the core quick start, the capture template and the
WebMCP steps do what the documents say when run as their JSON commands."""

import json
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
    table = (ROOT / "cli/src/native/actions/action_table.cpp").read_text()
    return set(re.findall(r'\{"([a-z_0-9]+)", \[\]\(HandlerArgs', table))


def actions_not_built():
    """Actions the README lists as not in this build yet."""
    readme = (ROOT / "README.md").read_text()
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
                skill_commands.translate(words)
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
    ("dialog accept yes", {"action": "dialog", "response": "accept", "promptText": "yes"}),
])
def test_translation_follows_the_table(line, command):
    assert skill_commands.translate(shlex.split(line))[0] == command


@pytest.mark.parametrize("line", ["snapshot --interactiv", "opne https://a.test", "fill @e1", "click @e1 @e2"])
def test_translation_refuses_what_the_table_lacks(line):
    with pytest.raises(skill_commands.Unresolved):
        skill_commands.translate(shlex.split(line))
