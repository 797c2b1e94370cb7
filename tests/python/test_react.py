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


def node_named(browser, name):
    nodes = ok(run(browser, {"action": "react_tree", "json": True}))["nodes"]
    return next(n for n in nodes if n["name"] == name)


def test_inspect_counter(react, server):
    open_app(react, server)
    counter = node_named(react, "Counter")
    data = ok(run(react, {"action": "react_inspect", "fiberId": counter["id"]}))
    lines = data["text"].split("\n")
    assert lines[0] == f"Counter #{counter['id']}"
    assert "hooks:" in lines and "  [0] State: 0" in lines, lines
    assert lines[-1] == "rendered by: App"
    file, line, column = data["source"]
    assert file.endswith("app.js") and isinstance(line, int) and isinstance(column, int)


def test_inspect_item_key_and_props(react, server):
    open_app(react, server, "?items=1")
    item = node_named(react, "Item")
    lines = ok(run(react, {"action": "react_inspect", "fiberId": item["id"]}))["text"].split("\n")
    assert lines[:4] == [f"Item #{item['id']}", 'key: "item-0"', "props:", '  label: "item 0"'], lines


@pytest.mark.parametrize("fiber_id", ["12", 12.5, 12.0, None, 2 ** 63])
def test_inspect_refuses_ids_that_are_not_integers(react, server, fiber_id):
    command = {"action": "react_inspect"}
    if fiber_id is not None:
        command["fiberId"] = fiber_id
    assert error(run(react, command)) == "Missing 'fiberId' parameter (numeric React fiber id)"


def listed_ids(browser, listing):
    """The ids a listing names: components, or Suspense boundaries."""
    data = ok(run(browser, listing))
    if "nodes" in data:
        return [n["id"] for n in data["nodes"]]
    if "tree" in data:
        return [int(line.split(" ")[1]) for line in data["tree"].split("\n")[3:]]
    return [b["id"] for b in data["boundaries"]]


@pytest.mark.parametrize("listing", [
    {"action": "react_tree"}, {"action": "react_tree", "json": True}, {"action": "react_suspense", "json": True},
])
def test_a_second_listing_keeps_the_ids_of_the_first(react, server, listing):
    open_app(react, server)
    first = ok(run(react, {"action": "react_tree", "json": True}))["nodes"]
    counter = next(n["id"] for n in first if n["name"] == "Counter")
    suspense = next(n["id"] for n in first if n["type"] == 12)
    click_counter(react, 1)
    ok(run(react, {"action": "wait", "text": "count 1", "timeout": 5000}))
    again = listed_ids(react, listing)
    assert again == ([suspense] if listing["action"] == "react_suspense" else [n["id"] for n in first])
    assert "  [0] State: 1" in ok(run(react, {"action": "react_inspect", "fiberId": counter}))["text"].split("\n")
    assert ok(run(react, {"action": "react_tree", "json": True}))["nodes"] == first


def test_an_unmounted_components_id_is_refused(react, server):
    open_app(react, server, "?items=3")
    first = ok(run(react, {"action": "react_tree", "json": True}))["nodes"]
    items = [n for n in first if n["name"] == "Item"]
    ok(run(react, {"action": "click", "selector": "#fewer"}))
    ok(run(react, {"action": "waitforfunction", "timeout": 5000,
                   "expression": "document.querySelectorAll('#list li').length === 2"}))
    gone = items[-1]["id"]
    assert (f"element {gone} is no longer mounted (its component was unmounted) - use the ids of a new `react tree`"
            in error(run(react, {"action": "react_inspect", "fiberId": gone})))
    # the others keep their ids, the listing drops the unmounted one
    assert ok(run(react, {"action": "react_tree", "json": True}))["nodes"] == [n for n in first if n["id"] != gone]
    assert ok(run(react, {"action": "react_inspect", "fiberId": items[0]["id"]}))["text"].startswith("Item #")


def test_a_reload_makes_the_ids_stale(react, server):
    open_app(react, server)
    counter = node_named(react, "Counter")["id"]
    ok(run(react, {"action": "reload"}))
    ok(run(react, {"action": "wait", "selector": "#counter", "timeout": 10000}))
    # the same app, whose components may take the same numbers: no listing of this document named them
    assert f"element {counter} not found (page reloaded?)" in \
        error(run(react, {"action": "react_inspect", "fiberId": counter}))
    assert ok(run(react, {"action": "react_inspect", "fiberId": node_named(react, "Counter")["id"]}))


def test_inspect_ids_gone_after_a_new_document(react, server):
    open_app(react, server, "?items=6")
    last = [n for n in ok(run(react, {"action": "react_tree", "json": True}))["nodes"] if n["name"] == "Item"][-1]
    open_app(react, server, "?items=1")  # a new document with fewer elements
    assert f"element {last['id']} not found (page reloaded?)" in \
        error(run(react, {"action": "react_inspect", "fiberId": last["id"]}))
    assert "element -3 not found (page reloaded?)" in error(run(react, {"action": "react_inspect", "fiberId": -3}))


def click_counter(browser, times):
    for _ in range(times):
        ok(run(browser, {"action": "click", "selector": "#counter"}))


def test_renders_records_counter_state_changes(react, server):
    open_app(react, server)
    started = ok(run(react, {"action": "react_renders_start"}))
    assert started["recording"] is True and started["identifier"]
    assert started["message"] == "recording renders - interact with the page, then run `react renders stop`"
    click_counter(react, 2)
    ok(run(react, {"action": "wait", "text": "count 2", "timeout": 5000}))
    report = ok(run(react, {"action": "react_renders_stop"}))["report"]
    lines = report.split("\n")
    assert lines[0].startswith("# Render Profile - ") and lines[0].endswith("s recording")
    row = next(line for line in lines if line.startswith("| Counter "))
    assert "state (hook #0)" in row and row.split("|")[3].strip() == "0"  # no mounts
    assert "    state (hook #0): 0 -> 1" in lines
    assert "renders recording not active - run `react renders start` first" in \
        error(run(react, {"action": "react_renders_stop"}))


def test_renders_json_and_no_recording_after_stop_and_reload(react, server):
    open_app(react, server)
    ok(run(react, {"action": "react_renders_start"}))
    click_counter(react, 1)
    ok(run(react, {"action": "wait", "text": "count 1", "timeout": 5000}))
    data = ok(run(react, {"action": "react_renders_stop", "json": True}))
    counter = next(c for c in data["components"] if c["name"] == "Counter")
    assert counter["changes"][0] == {"type": "state", "name": "hook #0", "prev": "0", "next": "1"}
    assert counter["changeSummary"] == {"state (hook #0)": 1}
    ok(run(react, {"action": "reload"}))
    ok(run(react, {"action": "wait", "selector": "#counter", "timeout": 10000}))
    assert evaluate(react, "typeof window.__CV_RENDERS_ACTIVE__") == "undefined"
    assert "renders recording not active" in error(run(react, {"action": "react_renders_stop"}))


def test_renders_keep_recording_in_a_new_document_until_stopped(react, server):
    open_app(react, server)
    ok(run(react, {"action": "react_renders_start"}))
    ok(run(react, {"action": "reload"}))
    ok(run(react, {"action": "wait", "selector": "#counter", "timeout": 10000}))
    data = ok(run(react, {"action": "react_renders_stop", "json": True}))
    app = next(c for c in data["components"] if c["name"] == "App")
    assert app["mounts"] == 1 and app["changes"] == [{"type": "mount"}]


@pytest.mark.parametrize("button, shown, renders, mounted, commits", [
    # a state change: Counter and the forwardRef inside it, not the memo beside them
    ("#counter", "#counter", {"Counter": 1, "ForwardRef(Label)": 1}, set(), {("counter", "update")}),
    # a state change that mounts a component
    ("#more", "#extra", {"Shelf": 1, "Extra": 1}, {"Extra"}, {("shelf", "update"), ("extra", "mount")}),
])
def test_render_counts_equal_the_pages_and_the_profilers(react, server, button, shown, renders, mounted, commits):
    ok(run(react, {"action": "navigate", "url": server.url("/profile")}))
    ok(run(react, {"action": "wait", "selector": "#counter", "timeout": 10000}))
    before = evaluate(react, "({...window.__renders})")
    ok(run(react, {"action": "react_renders_start"}))
    evaluate(react, "window.__commits.length = 0")
    ok(run(react, {"action": "click", "selector": button}))
    ok(run(react, {"action": "wait", "selector": shown, "timeout": 5000}))
    data = ok(run(react, {"action": "react_renders_stop", "json": True}))
    oracle = evaluate(react, "({renders: window.__renders, commits: window.__commits})")
    # what the components counted themselves and what React's Profiler saw
    counted = {name: n - before.get(name, 0) for name, n in oracle["renders"].items() if n != before.get(name, 0)}
    assert counted == renders
    assert {(c["id"], c["phase"]) for c in oracle["commits"]} == commits
    got = {c["name"]: (c["count"], c["mounts"], c["reRenders"], c["instanceCount"]) for c in data["components"]}
    assert got == {name: (n, int(name in mounted), n - int(name in mounted), 1) for name, n in counted.items()}
    assert (data["totalRenders"], data["totalMounts"]) == (sum(counted.values()), len(mounted))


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


def test_renderer_pick_without_interfaces(plain, server):
    ok(run(plain, {"action": "navigate", "url": server.url("/plain")}))
    evaluate(plain, FAKE_HOOK % json.dumps([[1], ["react-dom"], [False]]))
    assert "No React renderer attached - the page has not booted React yet" in \
        error(run(plain, {"action": "react_tree"}))
    assert "No React renderer attached" in error(run(plain, {"action": "react_inspect", "fiberId": 1}))


def test_suspense_reports_the_suspended_boundary(react, server):
    open_app(react, server)
    boundaries = ok(run(react, {"action": "react_suspense", "json": True, "onlyDynamic": True}))["boundaries"]
    assert len(boundaries) == 1
    (held,) = boundaries
    assert held["isSuspended"] is True and held["suspendedBy"] == [] and held["parentID"] != 0
    assert set(held) == {"id", "parentID", "name", "isSuspended", "environments", "suspendedBy",
                         "unknownSuspenders", "owners", "jsxSource"}
    assert [o["name"] for o in held["owners"]] == ["App"]
    report = ok(run(react, {"action": "react_suspense"}))["report"]
    assert report.startswith("# Suspense Boundary Analysis\n# 1 boundaries: 1 dynamic holes, 0 static")
    # "true" as text is no flag: the report
    assert "report" in ok(run(react, {"action": "react_suspense", "json": "true"}))


def test_suspense_without_the_feature(plain, server):
    open_app(plain, server)
    assert "React DevTools hook not installed - relaunch with --enable react-devtools" in \
        error(run(plain, {"action": "react_suspense"}))
