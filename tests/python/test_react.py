"""React introspection against the local Chromium launched with the React
DevTools backend, on a bundled React page: the component tree, inspection,
render profiling and the Suspense boundaries."""

import json
import re

import pytest

from conftest import launch_command, run
from page_fixtures import ok
from react_fixtures import ReactServer

HEADER = ["# React component tree", "# Columns: depth id parent name [key=...]",
          "# Use `react inspect <id>` for props/hooks/state. IDs valid until next navigation."]


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    s = ReactServer(tmp_path_factory.mktemp("react"))
    yield s
    s.close()


@pytest.fixture(scope="module")
def react(native):
    """A browser launched with the React DevTools backend."""
    b = native.NativeBrowser()
    ok(run(b, launch_command(enable=["react-devtools"])))
    yield b
    run(b, {"action": "close"})
    del b


def open_app(browser, server, query=""):
    ok(run(browser, {"action": "navigate", "url": server.url("/app" + query)}))
    ok(run(browser, {"action": "wait", "selector": "#counter", "timeout": 10000}))


def error(response):
    assert not response["success"], response
    return response["error"]


def evaluate(browser, script):
    return ok(run(browser, {"action": "evaluate", "script": script}))["result"]


def test_backend_attaches_the_page_renderer(react, server):
    open_app(react, server)
    attached = evaluate(react, """(() => {
      const hook = window.__REACT_DEVTOOLS_GLOBAL_HOOK__;
      const ids = [...hook.rendererInterfaces.keys()];
      return {ids: ids.length, roots: hook.getFiberRoots(ids[0]).size,
              name: hook.renderers.get(ids[0]).rendererPackageName};
    })()""")
    assert attached == {"ids": 1, "roots": 1, "name": "react-dom"}
