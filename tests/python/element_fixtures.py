"""Helpers of the keyboard, form and query tests: one browser per module, the
page server, pages written into a served page, and a page-side event log."""

from conftest import run
from page_fixtures import browser, ok, pages  # noqa: F401 (fixtures)

# Records keyboard and form events as [type, key, code, keyCode, modifiers, target id].
EVENT_LOG = """<script>
window.log = [];
const note = (e) => log.push([e.type, e.key ?? null, e.code ?? null, e.keyCode ?? null,
  ['alt', 'ctrl', 'meta', 'shift'].filter((m) => e[m + 'Key']).join('+'), e.target.id || null]);
for (const type of ['keydown', 'keyup', 'input', 'change', 'mousedown', 'mouseup', 'click'])
  document.addEventListener(type, note, true);
</script>"""


def evaluate(browser, script):
    return ok(run(browser, {"action": "evaluate", "script": script}))["result"]


def show(browser, pages, html, log=False):
    """A served page whose document becomes `html` (with the event log)."""
    ok(run(browser, {"action": "navigate", "url": pages.url("/page")}))
    ok(run(browser, {"action": "setcontent", "html": (EVENT_LOG if log else "") + html}))


def events(browser, *types):
    """The logged events of these types (all without types)."""
    return [e for e in evaluate(browser, "window.log") if not types or e[0] in types]


def act(browser, action, **keys):
    return ok(run(browser, {"action": action, **keys}))


def error(browser, action, **keys):
    response = run(browser, {"action": action, **keys})
    assert not response["success"], response
    return response["error"]
