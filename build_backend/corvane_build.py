"""Build backend for `pip install .` and `pip wheel .`: builds the engine with
the project's CMake build (scripts/build.sh release) and packs a wheel for the
stable ABI holding the module without its debug information, the browser guard,
the command-line program with its session host, the type stub and py.typed.

The npm packages the build embeds live in the clone's node_modules; when they
are missing, the build installs them first with `npm ci` from
package-lock.json (`python3 build_backend/corvane_build.py npm-parts` does
only that, for scripts/setup.sh).

The debug information of each program is kept beside the build, in
build/release/debug/<name>.debug, linked from the stripped file."""

from __future__ import annotations

import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import tomllib
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = ROOT / "python" / "corvane"
TARGETS = ["corvane_native", "corvane_reaper", "corvane_cli"]
# Files of the package directory that go into the wheel as they are.
PACKAGE_FILES = {"__init__.py": 0o644, "_native.pyi": 0o644, "py.typed": 0o644}
# Built files, stripped: the module, the program with its host and their guard
# in the package (the chat tool runs the program beside the module), and the
# program, host and guard again on PATH (each finds the next one beside it).
MODULE_FILES = ["_native.abi3.so", "corvane", "corvane-host", "corvane-reaper"]
PROGRAMS = ["corvane", "corvane-host", "corvane-reaper"]
ABI_TAG = "cp311-abi3"
# A file of each npm package the build embeds (the first two) or the tests
# use; `npm ci` installs them all from package-lock.json.
NPM_FILES = ["axe-core/axe.min.js", "react-devtools-core/dist/backend.js", "har-validator/package.json",
             "turndown/package.json", "puppeteer-core/package.json", "playwright-core/package.json",
             "esbuild/package.json"]


def version() -> str:
    """The engine's version: the one the CMake project sets."""
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(corvane VERSION ([0-9][0-9.]*)", text)
    if not found:
        raise RuntimeError("CMakeLists.txt sets no project version")
    return found.group(1)


def project() -> dict:
    with open(ROOT / "pyproject.toml", "rb") as file:
        return tomllib.load(file)["project"]


def wheel_name() -> str:
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"corvane-{version()}-{ABI_TAG}-{platform}.whl"


def metadata() -> str:
    info = project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {info['name']}",
        f"Version: {version()}",
        f"Summary: {info['description']}",
        f"Requires-Python: {info['requires-python']}",
        "Description-Content-Type: text/markdown",
        "",
        (ROOT / info["readme"]).read_text(),
    ]
    return "\n".join(lines)


def npm_parts_missing() -> list[str]:
    """The npm files that are not in place, or all of them when package-lock.json
    is newer than the tree npm installed from it."""
    modules = ROOT / "node_modules"
    installed = modules / ".package-lock.json"
    if not installed.exists() or (ROOT / "package-lock.json").stat().st_mtime > installed.stat().st_mtime:
        return NPM_FILES
    return [name for name in NPM_FILES if not (modules / name).is_file()]


def prepare_npm_parts() -> None:
    """Installs the npm packages into the clone's node_modules (`npm ci` from the
    lock file, running no package scripts) when any is missing or out of date."""
    missing = npm_parts_missing()
    if not missing:
        return
    npm = shutil.which("npm")
    if npm is None:
        raise SystemExit(f"node_modules/{missing[0]} is missing and npm is not installed: install npm "
                         "(Debian's package npm; scripts/setup.sh installs it) and build again")
    npm_ci(npm)


# npm ci takes seconds here, but now and then it hangs for good once its
# fetches are done (every thread idle, nothing left to wait for): a run past
# this limit is ended and run once more.
NPM_CI_LIMIT_S = 300


def npm_ci(npm: str) -> None:
    command = [npm, "ci", "--no-audit", "--no-fund", "--ignore-scripts", "--loglevel=error"]
    for attempt in (1, 2):
        try:
            subprocess.run(command, cwd=ROOT, check=True, stdout=sys.stderr, timeout=NPM_CI_LIMIT_S)
            return
        except subprocess.TimeoutExpired:
            print(f"npm ci ran past {NPM_CI_LIMIT_S} s and was ended"
                  + ("; running it once more" if attempt == 1 else ""), file=sys.stderr)
    raise SystemExit(f"npm ci hung twice (past {NPM_CI_LIMIT_S} s each): run `npm ci --ignore-scripts` in {ROOT} "
                     "and build again")


def build_engine() -> Path:
    """Builds the targets in the release tree; the tree that holds them."""
    subprocess.run(["bash", str(ROOT / "scripts" / "build.sh"), "release", *TARGETS], check=True,
                   stdout=sys.stderr)
    return ROOT / "build" / "release"


def strip_debug(built: Path, into: Path) -> Path:
    """A copy of `built` without debug information or unneeded symbols, its
    debug part kept in `into`."""
    into.mkdir(parents=True, exist_ok=True)
    debug = into / (built.name + ".debug")
    stripped = into / built.name
    subprocess.run(["objcopy", "--only-keep-debug", str(built), str(debug)], check=True)
    subprocess.run(["objcopy", "--strip-unneeded", f"--add-gnu-debuglink={debug}", str(built), str(stripped)],
                   check=True)
    return stripped


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def write_wheel(path: Path, files: list[tuple[str, Path | bytes, int]]) -> None:
    """Writes the wheel to a temporary sibling, then renames it into place."""
    dist_info = f"corvane-{version()}.dist-info"
    wheel = "\n".join(["Wheel-Version: 1.0", "Generator: corvane_build", "Root-Is-Purelib: false",
                       f"Tag: {ABI_TAG}-{wheel_name().rsplit('-', 1)[1][:-4]}", ""])
    entries = list(files) + [(f"{dist_info}/METADATA", metadata().encode(), 0o644),
                             (f"{dist_info}/WHEEL", wheel.encode(), 0o644)]
    records = []
    fd, temporary = tempfile.mkstemp(prefix=".corvane-", suffix=".whl", dir=path.parent)
    os.close(fd)
    try:
        with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as archive:
            for name, source, mode in entries:
                data = source if isinstance(source, bytes) else source.read_bytes()
                info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
                info.external_attr = (0o100000 | mode) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, data)
                records.append(record_line(name, data))
            records.append(f"{dist_info}/RECORD,,")
            archive.writestr(zipfile.ZipInfo(f"{dist_info}/RECORD", date_time=(2020, 1, 1, 0, 0, 0)),
                             "\n".join(records) + "\n")
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


# PEP 517 hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    prepare_npm_parts()
    debug = build_engine() / "debug"
    stripped = {name: strip_debug(PACKAGE / name, debug) for name in {*MODULE_FILES, *PROGRAMS}}
    files: list[tuple[str, Path | bytes, int]] = [(f"corvane/{name}", PACKAGE / name, mode)
                                                  for name, mode in PACKAGE_FILES.items()]
    files += [(f"corvane/{name}", stripped[name], 0o755) for name in MODULE_FILES]
    scripts = f"corvane-{version()}.data/scripts"
    files += [(f"{scripts}/{name}", stripped[name], 0o755) for name in PROGRAMS]
    target = Path(wheel_directory) / wheel_name()
    write_wheel(target, files)
    return target.name


if __name__ == "__main__":
    if sys.argv[1:] != ["npm-parts"]:
        raise SystemExit("usage: corvane_build.py npm-parts")
    prepare_npm_parts()
