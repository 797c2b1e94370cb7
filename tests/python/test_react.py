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


@pytest.fixture(scope="module")
def plain(native):
    """A browser launched without the React feature."""
    b = native.NativeBrowser()
    ok(run(b, launch_command()))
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


def test_tree_lists_the_components_under_the_root(react, server):
    open_app(react, server, "?items=2")
    tree = ok(run(react, {"action": "react_tree"}))["tree"].split("\n")
    assert tree[:3] == HEADER
    root = re.fullmatch(r"0 (\d+) - Root", tree[3])
    assert root, tree
    rows = [line.split(" ", 3) for line in tree[4:]]
    names = [name for _, _, _, name in rows]
    assert names[0] == "App" and rows[0][2] == root.group(1)
    for wanted in ("Counter", "Suspense", "List", 'Item key="item-0"', 'Item key="item-1"'):
        assert wanted in names, tree
    # each row's parent is listed above it, one level up
    depth_of = {root.group(1): 0}
    for depth, node_id, parent, _ in rows:
        assert depth_of[parent] == int(depth) - 1
        depth_of[node_id] = int(depth)


def test_tree_json_nodes(react, server):
    open_app(react, server, "?items=5")
    nodes = ok(run(react, {"action": "react_tree", "json": True}))["nodes"]
    assert nodes[0] == {"id": nodes[0]["id"], "key": None, "name": None, "parent": 0, "type": 11}
    items = [n for n in nodes if n["name"] == "Item"]
    assert [n["key"] for n in items] == [f"item-{i}" for i in range(5)]
    assert all(set(n) == {"id", "key", "name", "parent", "type"} for n in nodes)
    # only true selects the JSON form
    assert "tree" in ok(run(react, {"action": "react_tree", "json": "true"}))


def test_tree_without_react_on_the_page(react, server):
    ok(run(react, {"action": "navigate", "url": server.url("/plain")}))
    assert "No React renderer attached - the page has not booted React yet" in error(run(react, {"action": "react_tree"}))


def test_tree_without_the_feature(plain, server):
    open_app(plain, server)
    assert "React DevTools hook not installed - relaunch with --enable react-devtools" in \
        error(run(plain, {"action": "react_tree"}))


FAKE_HOOK = """(() => {
  const [roots, names, interfaces] = %s;
  const hook = {renderers: new Map(), rendererInterfaces: new Map(), emit() {},
                getFiberRoots: (id) => ({size: roots[id - 1]})};
  names.forEach((name, i) => hook.renderers.set(i + 1, {rendererPackageName: name}));
  interfaces.forEach((present, i) => hook.rendererInterfaces.set(i + 1, present && {
    // one root whose element id tells which renderer was read
    flushInitialOperations: () => hook.emit('operations', [i + 1, 1, 0, 1, 100 + i + 1, 11, 0, 0, 0, 0]),
  }));
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = hook;
  return true;
})()"""


@pytest.mark.parametrize("roots, names, interfaces, picked", [
    ([1, 1], ["react-server-dom-webpack", "react-dom"], [True, True], 2),   # the client renderer with roots
    ([1, 0], ["react-server-dom-webpack", "react-dom"], [True, True], 1),   # only the flight renderer has roots
    ([0, 0, 0], ["a", "b", "c"], [False, True, True], 2),                   # no roots: the first interface
    ([0, 2], ["react-dom", None], [True, True], 2),                          # a missing name is not flight
])
def test_renderer_pick_over_fake_hooks(plain, server, roots, names, interfaces, picked):
    ok(run(plain, {"action": "navigate", "url": server.url("/plain")}))
    evaluate(plain, FAKE_HOOK % json.dumps([roots, names, interfaces]))
    nodes = ok(run(plain, {"action": "react_tree", "json": True}))["nodes"]
    assert nodes == [{"id": 100 + picked, "key": None, "name": None, "parent": 0, "type": 11}]
