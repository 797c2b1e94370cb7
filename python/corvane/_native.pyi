"""The corvane engine: one browser-automation engine per NativeBrowser,
driven by one JSON command at a time."""

from typing import Final, final

__corvane_version__: Final[str]

@final
class NativeCancellation:
    """A token that cancels the command it is passed to, from any thread."""

    def __init__(self) -> None: ...
    def cancel(self) -> None:
        """Cancels the command waiting on this token; its response reads
        "execution_cancelled"."""

@final
class NativeBrowser:
    """One engine: a browser it launches or attaches on demand, and the
    commands run on it one after another. Dropping it closes its browser.

    options_json: engine options as a JSON object text (for example
    '{"session": "work", "dashboard": {"port": 0}}'), or None."""

    def __init__(self, options_json: str | None = None) -> None: ...
    def execute_json(self, command_json: str, cancellation: NativeCancellation | None = None) -> str:
        """Runs one command, a JSON object text with an "action", and returns
        its response as JSON text ("success", "data" or "error"). Waits with
        the interpreter lock released; a failed command is a response, never
        an exception. Raises ValueError for malformed JSON, TypeError for
        arguments of the wrong type and RuntimeError when the engine itself
        fails."""

def browser_cache_dir() -> str:
    """The directory that holds the browsers the engine installs."""

def find_chrome_executable() -> str | None:
    """The browser a launch without an executable path would start, or None."""

def _run_browser_install(with_deps: bool = False) -> None:
    """Installs the current stable browser build into browser_cache_dir(),
    reporting on standard output; ends the process with status 1 on failure."""

def skill_data_json() -> str:
    """The embedded skills documents: a JSON array of {"path", "content"}."""
