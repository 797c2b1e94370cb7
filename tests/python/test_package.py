"""The installable package: the wheel `pip wheel .` builds, installed into a
fresh virtual environment and used from outside the checkout; a fresh clone
installed with the one pip command; the type stub beside the module, checked
against the module and by mypy."""

import ast
import json
import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

import pytest

from cli_program import Cli
from conftest import CHROMIUM, CHROMIUM_ARGS, ROOT
from fixture_pages import PageServer

from corvane import _native

STUB = ROOT / "python" / "corvane" / "_native.pyi"


def stub_names():
    """The module-level names the stub declares."""
    names = set()
    for node in ast.parse(STUB.read_text()).body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
    return names


def test_the_stub_names_what_the_module_has():
    public = {name for name in dir(_native) if not name.startswith("__")} | {"__corvane_version__"}
    assert stub_names() == public
    for cls in ("NativeBrowser", "NativeCancellation"):
        methods = {n.name for n in ast.parse(STUB.read_text()).body if isinstance(n, ast.ClassDef) and n.name == cls
                   for n in n.body if isinstance(n, ast.FunctionDef) and n.name != "__init__"}
        assert methods == {m for m in dir(getattr(_native, cls)) if not m.startswith("_")}, cls


def test_help_reads_well():
    for obj in (_native, _native.NativeBrowser, _native.NativeBrowser.execute_json, _native.NativeCancellation,
                _native.find_chrome_executable, _native.skill_data_json, _native.browser_cache_dir):
        assert (obj.__doc__ or "").strip(), obj
    assert "JSON" in _native.NativeBrowser.execute_json.__doc__


@pytest.mark.skipif(shutil.which("mypy") is None, reason="mypy is not installed (scripts/setup.sh installs it)")
def test_mypy_accepts_the_stub_and_the_examples(tmp_path):
    checked = subprocess.run(
        ["mypy", "--strict", "--no-incremental", "--cache-dir", str(tmp_path), "--python-version", "3.11",
         str(STUB), str(ROOT / "examples")],
        cwd=tmp_path, env={**os.environ, "MYPYPATH": str(ROOT / "python")}, capture_output=True, text=True,
        timeout=300)
    assert checked.returncode == 0, checked.stdout + checked.stderr


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("wheel")
    built = subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index", "-w", str(out),
         str(ROOT)], capture_output=True, text=True, timeout=1800)
    assert built.returncode == 0, built.stdout[-4000:] + built.stderr[-4000:]
    (found,) = out.glob("corvane-*.whl")
    return found


def test_the_wheel_holds_the_stripped_module_its_programs_and_its_stub(wheel):
    version = _native.__corvane_version__
    assert wheel.name.startswith(f"corvane-{version}-cp311-abi3-")
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        module = archive.read("corvane/_native.abi3.so")
        wheel_info = archive.read(f"corvane-{version}.dist-info/WHEEL").decode()
    for name in ("corvane/__init__.py", "corvane/_native.pyi", "corvane/py.typed", "corvane/corvane-reaper",
                 "corvane/corvane", "corvane/corvane-host",
                 f"corvane-{version}.data/scripts/corvane", f"corvane-{version}.data/scripts/corvane-host",
                 f"corvane-{version}.data/scripts/corvane-reaper", f"corvane-{version}.dist-info/RECORD"):
        assert name in names
    assert "Root-Is-Purelib: false" in wheel_info and "Tag: cp311-abi3-" in wheel_info
    assert b".debug_info" not in module and b".gnu_debuglink" in module


def test_an_installed_wheel_works_outside_the_checkout(wheel, tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True, timeout=300)
    subprocess.run([str(venv / "bin" / "python"), "-m", "pip", "install", "--no-index", "--no-deps", "-q",
                    str(wheel)], check=True, timeout=300)
    server = PageServer({"/": "<title>Installed</title><button>Go</button>"})
    script = (
        "import json\n"
        "from corvane import _native\n"
        "print(_native.__corvane_version__)\n"
        "b = _native.NativeBrowser()\n"
        "def run(**c): return json.loads(b.execute_json(json.dumps(c)))\n"
        f"assert run(action='launch', headless=True, executablePath={CHROMIUM!r}, args={CHROMIUM_ARGS!r})['success']\n"
        f"print(run(action='navigate', url={server.url('/')!r})['data']['title'])\n"
        "assert run(action='close')['success']\n")
    away = tmp_path / "elsewhere"
    away.mkdir()
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    used = subprocess.run([str(venv / "bin" / "python"), "-c", script], cwd=away, env=env, capture_output=True,
                          text=True, timeout=300)
    assert used.returncode == 0, used.stderr
    assert used.stdout.split() == [_native.__corvane_version__, "Installed"]
    loaded = subprocess.run([str(venv / "bin" / "python"), "-c", "import corvane._native as n; print(n.__file__)"],
                            cwd=away, env=env, capture_output=True, text=True, timeout=60)
    assert pathlib.Path(loaded.stdout.strip()).is_relative_to(venv)
    program = subprocess.run([str(venv / "bin" / "corvane"), "--version"], cwd=away, env=env, capture_output=True,
                             text=True, timeout=60)
    assert program.returncode == 0, program.stderr
    assert _native.__corvane_version__ in program.stdout
    # The installed programs run their session host from the environment, not from the checkout: the one on
    # PATH, and the one beside the module (the chat tool's) with PATH not naming the environment.
    package = pathlib.Path(loaded.stdout.strip()).parent
    on_path = {**env, "CORVANE_SOCKET_DIR": str(tmp_path / "run"), "PATH": f"{venv / 'bin'}:{env['PATH']}"}
    beside = {**on_path, "PATH": env["PATH"]}
    hosts = Cli(tmp_path)  # its socket folder is the programs': the hosts they start outlive `close`
    try:
        for program, program_env in (("corvane", on_path), (str(package / "corvane"), beside)):
            for words, shown in ((["open", server.url("/")], None), (["get", "title"], "Installed"),
                                 (["close"], None)):
                done = subprocess.run([program, "--session", "installed", *words], cwd=away, env=program_env,
                                      capture_output=True, text=True, timeout=300)
                hosts.note_hosts()
                assert done.returncode == 0, (program, words, done.stderr)
                if shown:
                    assert done.stdout.strip() == shown
                    host = int((tmp_path / "run" / "installed.pid").read_text())
                    assert pathlib.Path(os.readlink(f"/proc/{host}/exe")).is_relative_to(venv), program
    finally:
        hosts.close()
    assert list(away.iterdir()) == []


@pytest.mark.skipif(not (ROOT / ".git").exists(), reason="the checkout is no git clone")
def test_a_fresh_clone_installs_with_the_one_pip_command(tmp_path):
    """A clone of the checkout's commit, without node_modules or a build: without npm its build stops and says
    to install npm, building nothing; with npm the build installs the npm parts itself. npm reads only its cache
    (scripts/setup.sh filled it), and the build's compilations come from the shared compiler cache."""
    clone = tmp_path / "clone"
    subprocess.run(["git", "clone", "--quiet", str(ROOT), str(clone)], check=True, timeout=300)
    assert not (clone / "node_modules").exists()
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.update(npm_config_offline="true", CMAKE_BUILD_PARALLEL_LEVEL=env.get("CMAKE_BUILD_PARALLEL_LEVEL", "4"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True, timeout=300)
    pip = [str(venv / "bin" / "python"), "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index",
           str(clone)]
    try:
        without_npm = subprocess.run(pip, env={**env, "PATH": str(tmp_path / "no-programs")}, capture_output=True,
                                     text=True, timeout=300)
        assert without_npm.returncode != 0
        assert ("node_modules/axe-core/axe.min.js is missing and npm is not installed: install npm "
                "(Debian's package npm; scripts/setup.sh installs it) and build again") in without_npm.stderr, \
            without_npm.stdout[-2000:] + without_npm.stderr[-2000:]
        assert not (clone / "build").exists() and not (clone / "node_modules").exists()

        installed = subprocess.run(pip, env=env, capture_output=True, text=True, timeout=1800)
        assert installed.returncode == 0, installed.stdout[-4000:] + installed.stderr[-4000:]
        assert (clone / "node_modules" / "axe-core" / "axe.min.js").is_file()
        away = tmp_path / "elsewhere"
        away.mkdir()
        loaded = subprocess.run([str(venv / "bin" / "python"), "-c",
                                 "import corvane._native as n; print(n.__corvane_version__, n.__file__)"],
                                cwd=away, env=env, capture_output=True, text=True, timeout=60)
        assert loaded.returncode == 0, loaded.stderr
        version, module = loaded.stdout.split()
        assert version == _native.__corvane_version__ and pathlib.Path(module).is_relative_to(venv)
    finally:
        shutil.rmtree(clone / "build", ignore_errors=True)  # the clone's build tree is most of a gigabyte
