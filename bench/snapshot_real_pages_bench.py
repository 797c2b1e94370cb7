#!/usr/bin/env python3
"""The snapshot on real pages: Debian's Python documentation (python3.11-doc),
served on 127.0.0.1, against Playwright's agent snapshot on the same Chromium,
in one run, with the in-page route checked against the exported tree.

    PYTHONPATH=python taskset -c 2-14 /usr/bin/python3 bench/snapshot_real_pages_bench.py [PAGE_OR_FOLDER ...]

Pages: the .html files of the folders or the files named, relative to DOCS
(/usr/share/doc/python3.11/html); tutorial/ and library/ by default. LIMIT
keeps the first N of them (sorted; 0, the default, keeps all).

Per page, after one load: the interactive snapshot (the in-page route where
the walk takes the page), its first time and the median of REPS (3) warm
ones; the walk's verdict, from the bundled script (page_tree.js, with the
cursor scan it reads, evaluated in the page and cleaned up; timed once as
walk_ms); the full outline, first and warm median; the interactive snapshot
scoped to the root element, which always reads the exported tree. The two
interactive texts are compared with their references renumbered in their
order of appearance: the export's own numbering of a page can change from
one load to the next (the copy buttons' numbers moved on the tutorial's
pages), and on one document the second snapshot keeps the first one's
numbers, so the numbers tell nothing; the nodes, their lines and nesting
are compared.
Then Playwright (`page.ariaSnapshot({mode: 'ai'})`, first and warm median of
REPS) on the same pages, in a browser of its own. The two sides take turns,
CHUNK (20) pages at a time, so that a change in the machine's load during
the run falls on both.

Prints one JSON line per page (route, ms of each side, ratios to
Playwright's warm median, whether the routes' texts differ), then a short
unified diff of each page whose texts differ (in-page against export), then
a summary: pages, median per-page ratio for interactive and for the full
outline with both sides' median ms, declined pages and their reasons.

Needs python3.11-doc and playwright-core (see bench/snapshot_route_bench.py).
Settings: DOCS, LIMIT, REPS, CHUNK, DIFF_LINES (12, of each diff), CHROME.
"""

import collections
import difflib
import json
import os
import pathlib
import re
import statistics
import sys
import time

from snapshot_route_bench import ROOT, peer, playwright, serve, snapshots

DOCS = pathlib.Path(os.environ.get("DOCS", "/usr/share/doc/python3.11/html"))
LIMIT = int(os.environ.get("LIMIT", 0))
REPS = int(os.environ.get("REPS", 3))
CHUNK = int(os.environ.get("CHUNK", 20))
DIFF_LINES = int(os.environ.get("DIFF_LINES", 12))

SNAPSHOT_JS = ROOT / "cli/src/native/snapshot"
# The walk's answer on the page shown: null where it takes the page, else why
# it declines. Its marks and the cursor scan's are removed.
VERDICT = """(() => {{
  const walkMarker = 'data-__cv-at', cursorMarker = 'data-__cv-ci', token = 'bench';
  ({scan})(cursorMarker, token, ({may}));
  try {{
    return ({walk})(walkMarker, token, cursorMarker, token, false, ({may})).unsupported || null;
  }} finally {{
    ({clean})(walkMarker, token);
    ({clean})(cursorMarker, token);
  }}
}})()""".format(scan=(SNAPSHOT_JS / "cursor_scan.js").read_text(), may=(SNAPSHOT_JS / "may_author_set.js").read_text(),
                walk=(SNAPSHOT_JS / "capture/page_tree.js").read_text(),
                clean=(SNAPSHOT_JS / "cursor_cleanup.js").read_text())
REFERENCE = re.compile(r"\bref=e(\d+)")


def pages(names):
    found = []
    for name in names:
        path = DOCS / name
        found += sorted(p.relative_to(DOCS).as_posix() for p in path.rglob("*.html")) if path.is_dir() else [name]
    return found[:LIMIT] if LIMIT else found


def numbered_in_order(text):
    """The text with its references renumbered in their order of appearance
    (e7, e3 -> e1, e2)."""
    numbers = {}
    return REFERENCE.sub(lambda m: "ref=e%d" % numbers.setdefault(m.group(1), len(numbers) + 1), text)


def corvane(engine, base, names):
    rows = []
    for name in names:
        url = f"{base}/{name}"
        try:
            engine.run("navigate", url=url, waitUntil="load")
            walked, first, interactive = snapshots(engine, {"interactive": True}, REPS)
            started = time.perf_counter()
            declined = engine.run("evaluate", script=VERDICT)["result"]
            walk = (time.perf_counter() - started) * 1000
            _, full_first, full = snapshots(engine, {}, REPS)
            exported = engine.run("snapshot", interactive=True, selector="html")["snapshot"]
        except RuntimeError as e:
            rows.append({"page": name, "error": str(e)})
            continue
        walked, exported = numbered_in_order(walked), numbered_in_order(exported)
        diff = [] if walked == exported else list(difflib.unified_diff(
            walked.splitlines(), exported.splitlines(), "in-page", "export", n=1, lineterm=""))
        rows.append({"page": name, "url": url, "route": "export" if declined else "in-page", "declined": declined,
                     "walk_ms": walk, "interactive_first_ms": first, "interactive_ms": interactive,
                     "full_first_ms": full_first, "full_ms": full, "lines": walked.count("\n") + 1, "diff": diff})
    return rows


def main():
    names = pages(sys.argv[1:] or ["tutorial", "library"])
    server = serve(str(DOCS))
    base = f"http://127.0.0.1:{server.server_address[1]}"
    engine = peer.Engine()
    engine.launch()
    rows, theirs = [], {}
    for at in range(0, len(names), CHUNK):
        chunk = names[at:at + CHUNK]
        rows += corvane(engine, base, chunk)
        theirs.update((row["url"], row) for row in playwright([{"url": f"{base}/{n}", "reps": REPS} for n in chunk])
                      if "median_ms" in row)
    engine.close()
    server.shutdown()

    measured = []
    for row in rows:
        line = {k: v for k, v in row.items() if k not in ("url", "diff")}
        pw = theirs.get(row.get("url"))
        if pw:
            line.update(playwright_first_ms=pw["first_ms"], playwright_ms=pw["median_ms"],
                        interactive_ratio=row["interactive_ms"] / pw["median_ms"],
                        full_ratio=row["full_ms"] / pw["median_ms"])
            measured.append(line)
        if "diff" in row:
            line["differs"] = bool(row["diff"])
        print(json.dumps({k: round(v, 2) if isinstance(v, float) else v for k, v in line.items()}))

    differing = [row for row in rows if row.get("diff")]
    for row in differing:
        print(f"\n{row['page']} ({row['route']}): the routes' texts differ")
        print("\n".join(row["diff"][:DIFF_LINES]))

    print(f"\npages: {len(rows)} ({sum('error' in row for row in rows)} failed), "
          f"{len(measured)} measured on both sides, REPS {REPS}")
    if measured:
        theirs_ms = [m["playwright_ms"] for m in measured]
        for kind in ("interactive", "full"):
            ours_ms = [m[kind + "_ms"] for m in measured]
            ratio = statistics.median(m[kind + "_ratio"] for m in measured)
            print(f"{kind:>12}: median per-page ratio {ratio:.2f} x Playwright's; median ms: corvane "
                  f"{statistics.median(ours_ms):.1f}, Playwright {statistics.median(theirs_ms):.1f}; "
                  f"sum {sum(ours_ms):.0f} / {sum(theirs_ms):.0f} ms")
    by_route = collections.Counter(row["route"] for row in rows if "route" in row)
    walks = [row["walk_ms"] for row in rows if "walk_ms" in row]
    print(f"routes: {dict(by_route)}, median walk {statistics.median(walks) if walks else 0:.1f} ms; "
          f"texts differ on {len(differing)} pages{': ' if differing else ''}"
          f"{' '.join(row['page'] for row in differing)}")
    reasons = collections.Counter(row["declined"] for row in rows if row.get("declined"))
    for why, count in reasons.most_common(10):
        print(f"  declined {count:4} x  {why}")


if __name__ == "__main__":
    main()
