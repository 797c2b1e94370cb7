"""The module's names, signatures and functions."""

import inspect
import json
import os

import pytest


def test_contents_in_order(native):
    public = [name for name in vars(native) if not name.startswith("__") or name == "__corvane_version__"]
    assert public == ["NativeBrowser", "NativeCancellation", "browser_cache_dir", "find_chrome_executable",
                      "_run_browser_install", "skill_data_json", "__corvane_version__"]
    assert native.__corvane_version__ == "0.38.1"


@pytest.mark.parametrize("name, signature", [
    ("NativeBrowser", "(options_json=None)"),
    ("NativeCancellation", "()"),
    ("browser_cache_dir", "()"),
    ("find_chrome_executable", "()"),
    ("_run_browser_install", "(with_deps=False)"),
    ("skill_data_json", "()"),
])
def test_signatures(native, name, signature):
    assert str(inspect.signature(getattr(native, name))) == signature
    assert getattr(native, name).__doc__.strip()  # a line for help()


def test_methods_and_classes(native):
    assert str(inspect.signature(native.NativeBrowser.execute_json)) == "(self, /, command_json, cancellation=None)"
    assert str(inspect.signature(native.NativeCancellation.cancel)) == "(self, /)"
    assert native.NativeBrowser.__module__ == "corvane._native"
    assert native.NativeCancellation.__module__ == "corvane._native"


def test_browser_cache_dir(native):
    path = native.browser_cache_dir()
    assert isinstance(path, str)
    assert path.endswith(os.path.join(".corvane", "browsers"))


def test_find_chrome_executable_finds_local_chromium(native):
    found = native.find_chrome_executable()
    assert found is not None
    assert os.access(found, os.X_OK)
    cache = native.browser_cache_dir()
    if not (os.path.isdir(cache) and os.listdir(cache)):  # no engine-installed build comes first
        assert found == "/usr/bin/chromium"


@pytest.mark.parametrize("value", [1, 0, "yes", None])
def test_install_refuses_non_bool(native, value):
    with pytest.raises(TypeError, match="with_deps"):
        native._run_browser_install(with_deps=value)


def test_cancellation_takes_no_arguments(native):
    with pytest.raises(TypeError):
        native.NativeCancellation(1)
    with pytest.raises(TypeError):
        native.NativeCancellation(x=1)
    token = native.NativeCancellation()
    assert token.cancel() is None
    token.cancel()


CATALOGUE = [
    "agentcore/SKILL.md",
    "core/SKILL.md",
    "core/references/authentication.md",
    "core/references/commands.md",
    "core/references/profiling.md",
    "core/references/proxy-support.md",
    "core/references/session-management.md",
    "core/references/snapshot-refs.md",
    "core/references/streaming.md",
    "core/references/trust-boundaries.md",
    "core/references/video-recording.md",
    "core/references/webgpu.md",
    "core/templates/authenticated-session.sh",
    "core/templates/capture-workflow.sh",
    "core/templates/form-automation.sh",
    "derive-client/SKILL.md",
    "dogfood/SKILL.md",
    "dogfood/references/issue-taxonomy.md",
    "dogfood/templates/dogfood-report-template.md",
    "electron/SKILL.md",
    "halvern-sandbox/SKILL.md",
    "protected-halvern-deployments/SKILL.md",
    "slack/SKILL.md",
    "slack/references/slack-tasks.md",
    "slack/templates/slack-report-template.md",
    "webmcp-gen/SKILL.md",
]


def test_skills_catalogue_format(native):
    text = native.skill_data_json()
    assert text == native.skill_data_json()
    documents = json.loads(text)
    assert [d["path"] for d in documents] == CATALOGUE
    for document in documents:
        assert list(document) == ["content", "path"]
        assert isinstance(document["content"], str) and document["content"]
    paths = [d["path"].encode() for d in documents]
    assert paths == sorted(set(paths))
    assert json.dumps(documents, ensure_ascii=False, separators=(",", ":")) == text


def front_matter(content):
    """The front-matter lines of a document, or None when it has none."""
    lines = content.split("\n")
    if lines[0] != "---" or "---" not in lines[1:]:
        return None
    return lines[1:lines.index("---", 1)]


def test_skill_documents_open_with_their_front_matter(native):
    for document in json.loads(native.skill_data_json()):
        path, head = document["path"], front_matter(document["content"])
        if not path.endswith("/SKILL.md"):
            assert head is None and not document["content"].startswith("---"), path
            continue
        assert head is not None, path
        fields = dict(line.split(": ", 1) for line in head)
        assert fields["name"] == path.split("/")[0]
        assert fields["description"].strip()
        assert set(fields) <= {"name", "description", "allowed-tools"}, path
