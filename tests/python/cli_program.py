"""The corvane command-line program as the tests run it: every session's host
in a socket directory of the test's own, every command and its answer read
back from the hosts' request log, and every host the test started ended."""

import json
import os
import pathlib
import signal
import socket
import subprocess

import pytest

from conftest import ROOT, alive, command_line, descendants, limit, wait_until

PROGRAM = ROOT / "python/corvane/corvane"


class Cli:
    def __init__(self, directory, env=None):
        self.directory = pathlib.Path(directory)
        self.socket_dir = self.directory / "run"
        self.log = self.directory / "requests.log"
        self.env = {**os.environ, "CORVANE_SOCKET_DIR": str(self.socket_dir), "CORVANE_CLI_REQUEST_LOG": str(self.log),
                    "PATH": f"{PROGRAM.parent}:{os.environ['PATH']}", **(env or {})}
        self.env.pop("CORVANE_SESSION", None)
        self.hosts = set()

    def run(self, *words, cwd=None, env=None, timeout=120):
        done = subprocess.run([str(PROGRAM), *words], cwd=cwd or self.directory, env={**self.env, **(env or {})},
                              capture_output=True, text=True, timeout=timeout)
        self.note_hosts()
        return done

    def shell(self, script, cwd, args=(), env=None):
        done = subprocess.run(["bash", "-c", script, "script", *args], cwd=cwd, env={**self.env, **(env or {})},
                              capture_output=True, text=True, timeout=180)
        self.note_hosts()
        return done

    def start(self, *words, cwd=None, env=None):
        """The program running in the background, its output piped. Ctrl-C and
        a closed terminal take their default action on it even in a run that
        ignores them (under nohup, or started in the background)."""
        return subprocess.Popen(["env", "--default-signal=HUP,INT", str(PROGRAM), *words], cwd=cwd or self.directory,
                                env={**self.env, **(env or {})}, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)

    def connect(self, session="default"):
        """A connection to the session's control socket, as the dashboard's relay or a stray client makes one."""
        connection = socket.socket(socket.AF_UNIX)
        connection.settimeout(limit(60))
        connection.connect(str(self.socket_dir / f"{session}.sock"))
        return connection

    def host_pid(self, session="default"):
        try:
            return int((self.socket_dir / f"{session}.pid").read_text())
        except (OSError, ValueError):
            return None

    def note_hosts(self):
        """The session hosts named by pid files, namespaces' included (other owners write them too)."""
        for pid_file in self.socket_dir.rglob("*.pid") if self.socket_dir.is_dir() else []:
            try:
                pid = int(pid_file.read_text())
            except (OSError, ValueError):
                continue
            if command_line(pid).split(b"\0")[0].endswith(b"/corvane-host"):
                self.hosts.add(pid)

    def exchanges(self):
        """(command, answer) of every command the hosts received, in order."""
        if not self.log.exists():
            return []
        return [(entry["command"], entry["answer"])
                for entry in map(json.loads, self.log.read_text().splitlines())]

    def answer(self, action, **keys):
        """The answer's data of the last command of the action with these keys."""
        return next(answer["data"] for command, answer in reversed(self.exchanges())
                    if command["action"] == action and all(command.get(k) == v for k, v in keys.items()))

    def close(self):
        """Ends every host the test started (a host outlives `close`), and its browser with it."""
        self.note_hosts()
        for pid in self.hosts:
            if alive(pid):
                below = descendants(pid)
                os.kill(pid, signal.SIGTERM)
                if not wait_until(lambda: not alive(pid), 15):
                    os.kill(pid, signal.SIGKILL)
                wait_until(lambda: not any(alive(p) for p in below), 10)


@pytest.fixture
def cli(tmp_path):
    """The program with its hosts in the test's own folder, ended afterwards."""
    runner = Cli(tmp_path)
    yield runner
    runner.close()
