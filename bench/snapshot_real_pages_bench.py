#!/usr/bin/env python3
"""The snapshot on real pages: documentation of several generators as Debian
ships it, served on 127.0.0.1, against Playwright's agent snapshot on the
same Chromium, in one run, with the in-page route checked against the
exported tree.

    PYTHONPATH=python taskset -c 2-14 /usr/bin/python3 bench/snapshot_real_pages_bench.py [GENERATOR ...]

Generators (GENERATORS below; all that are installed by default): sphinx
(python3.11-doc), asciidoc (git-doc), doxygen and docbook (libstdc++-12-doc),
texinfo-ja and texinfo-zh (lilypond-doc-html-ja, -zh), docbook-ja
(gimp-help-ja). SAMPLE keeps N pages of each, evenly spread over its sorted
pages (0, the default, keeps all).

Per page, after one load and once the document has held still for half a
second: for the default snapshot and for `interactive`, the first time and
the median of REPS (3) warm ones; the walk's verdict in each mode, from the
bundled script (page_tree.js with its rules and the cursor scan it reads,
evaluated in the page and cleaned up); the same snapshot scoped to the root element,
which always reads the exported tree, timed (median of REPS) where the walk
declines; the texts of the two routes compared, each the first snapshot of
a freshly loaded document (a later one keeps the first one's numbers), its
references renumbered by rank (e7, e3, e9 -> e2, e1, e3), so that the order
the references were handed out in is compared with the nodes, their lines
and nesting, and not the numbers the engine had reached.
Then Playwright (`page.ariaSnapshot({mode: 'ai'})`, first and warm median of
REPS) on the same pages, in a browser of its own. The two sides take turns,
CHUNK (20) pages at a time, so that a change in the machine's load during
the run falls on both.

Prints one JSON line per page, then a short unified diff of each page whose
texts differ, every declined page with its reasons, and per generator and
mode: pages taken and declined, the median and worst per-page ratio to
Playwright's warm snapshot (all pages, taken, declined), the first
snapshot's median ratio to Playwright's first, and on declined pages the
median and worst ratio to the export's own time.

Needs the packages above and playwright-core (see bench/snapshot_route_bench.py).
Settings: SAMPLE, REPS, CHUNK, DIFF_LINES (12, of each diff), CHROME.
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

GENERATORS = {
    "sphinx": ("/usr/share/doc/python3.11/html", ["tutorial/*.html", "library/*.html"]),
    "asciidoc": ("/usr/share/doc/git-doc", ["*.html"]),
    "doxygen": ("/usr/share/doc/gcc-12-base/libstdc++/user", ["*.html"]),
    "docbook": ("/usr/share/doc/gcc-12-base/libstdc++/manual", ["*.html"]),
    "texinfo-ja": ("/usr/share/doc/lilypond/html/Documentation", ["*/*.ja.html"]),
    "texinfo-zh": ("/usr/share/doc/lilypond/html/Documentation", ["*/*.zh.html"]),
    "docbook-ja": ("/usr/share/gimp/2.0/help/ja", ["*.html"]),
}
SAMPLE = int(os.environ.get("SAMPLE", 0))
REPS = int(os.environ.get("REPS", 3))
CHUNK = int(os.environ.get("CHUNK", 20))
DIFF_LINES = int(os.environ.get("DIFF_LINES", 12))
MODES = (("default", {}), ("interactive", {"interactive": True}))

SNAPSHOT_JS = ROOT / "cli/src/native/snapshot"
# The walk's answers on the page shown, in the default and the interactive
# mode: null where it takes the page, else why it declines. Its marks and
# the cursor scan's are removed.
VERDICT = """(() => {{
  const walkMarker = 'data-__cv-at', cursorMarker = 'data-__cv-ci', token = 'bench';
  ({scan})(cursorMarker, token, ({may}));
  try {{
    return [true, false].map(full =>
        ({walk})(walkMarker, token, cursorMarker, token, full, false, ({may}), ({rules})).unsupported || null);
  }} finally {{
    ({clean})(walkMarker, token);
    ({clean})(cursorMarker, token);
  }}
}})()""".format(scan=(SNAPSHOT_JS / "cursor_scan.js").read_text(), may=(SNAPSHOT_JS / "may_author_set.js").read_text(),
                walk=(SNAPSHOT_JS / "capture/page_tree.js").read_text(),
                rules=(SNAPSHOT_JS / "capture/page_tree_rules.js").read_text(),
                clean=(SNAPSHOT_JS / "cursor_cleanup.js").read_text())
# Resolves once the document has not changed for half a second (8 s at most):
# some generators build parts of their pages by script after the load.
STILL = """new Promise(done => {
  let at = performance.now();
  const watch = new MutationObserver(() => { at = performance.now(); });
  watch.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
  const start = performance.now();
  (function look() {
    const now = performance.now();
    if (now - at > 500 || now - start > 8000) { watch.disconnect(); done(true); } else setTimeout(look, 100);
  })();
})"""
REFERENCE = re.compile(r"\bref=e(\d+)")


def pages(name):
    folder, globs = GENERATORS[name]
    found = sorted({p.relative_to(folder).as_posix() for g in globs for p in pathlib.Path(folder).glob(g)})
    if SAMPLE and len(found) > SAMPLE:
        found = [found[i * len(found) // SAMPLE] for i in range(SAMPLE)]
    return found


def ranked(text):
    """The text with its references renumbered by rank (e7, e3, e9 -> e2, e1, e3)."""
    rank = {n: i + 1 for i, n in enumerate(sorted({int(m) for m in REFERENCE.findall(text)}))}
    return REFERENCE.sub(lambda m: "ref=e%d" % rank[int(m.group(1))], text)


def load(engine, url):
    engine.run("navigate", url=url, waitUntil="load")
    engine.run("evaluate", script=STILL)


def timed(engine, keys, reps):
    times = []
    for _ in range(reps):
        started = time.perf_counter()
        engine.run("snapshot", **keys)
        times.append((time.perf_counter() - started) * 1000)
    return statistics.median(times)


def corvane(engine, base, names):
    rows = []
    for name in names:
        url = f"{base}/{name}"
        row = {"page": name, "url": url}
        try:
            for mode, keys in MODES:
                load(engine, url)
                text, row[mode + "_first_ms"], row[mode + "_ms"] = snapshots(engine, keys, REPS)
                row[mode + "_text"] = ranked(text)
            for (mode, _), why in zip(MODES, engine.run("evaluate", script=VERDICT)["result"]):
                row[mode + "_declined"] = why
            for mode, keys in MODES:
                load(engine, url)
                exported = ranked(engine.run("snapshot", selector="html", **keys)["snapshot"])
                ours = row.pop(mode + "_text")
                row[mode + "_diff"] = [] if ours == exported else list(difflib.unified_diff(
                    ours.splitlines(), exported.splitlines(), "in-page", "export", n=1, lineterm=""))
                if row[mode + "_declined"]:
                    row[mode + "_export_ms"] = timed(engine, {"selector": "html", **keys}, REPS)
        except RuntimeError as e:
            row = {"page": name, "error": str(e)}
        rows.append(row)
    return rows


def ratios(rows, key, over):
    return [row[key] / row[over] for row in rows if key in row and row.get(over)]


def spread(values):
    return f"median {statistics.median(values):.2f}, worst {max(values):.2f}" if values else "none"


def summary(generator, rows):
    print(f"\n== {generator}: {len(rows)} pages ({sum('error' in row for row in rows)} failed)")
    measured = [row for row in rows if "playwright_ms" in row]
    for mode, _ in MODES:
        taken = [row for row in measured if not row.get(mode + "_declined")]
        declined = [row for row in measured if row.get(mode + "_declined")]
        print(f"  {mode:>11}: taken {len(taken)}, declined {len(declined)}; per-page ratio to Playwright's warm: "
              f"all {spread(ratios(measured, mode + '_ms', 'playwright_ms'))}; "
              f"taken {spread(ratios(taken, mode + '_ms', 'playwright_ms'))}; "
              f"declined {spread(ratios(declined, mode + '_ms', 'playwright_ms'))}")
        print(f"  {'':>11}  first snapshot to Playwright's first: "
              f"{spread(ratios(measured, mode + '_first_ms', 'playwright_first_ms'))}; declined pages to the "
              f"export's own time: {spread(ratios(declined, mode + '_ms', mode + '_export_ms'))}; median ms: "
              f"corvane {statistics.median([r[mode + '_ms'] for r in measured]) if measured else 0:.1f}, "
              f"Playwright {statistics.median([r['playwright_ms'] for r in measured]) if measured else 0:.1f}")
        reasons = collections.Counter(row[mode + "_declined"] for row in declined)
        for why, count in reasons.most_common():
            print(f"  {'':>11}  declined {count:4} x  {why}")


def main():
    generators = sys.argv[1:] or [g for g, (folder, _) in GENERATORS.items() if pathlib.Path(folder).is_dir()]
    engine = peer.Engine()
    engine.launch()
    results = {}
    for generator in generators:
        folder, _ = GENERATORS[generator]
        server = serve(folder)
        base = f"http://127.0.0.1:{server.server_address[1]}"
        names = pages(generator)
        rows = []
        for at in range(0, len(names), CHUNK):
            chunk = names[at:at + CHUNK]
            rows += corvane(engine, base, chunk)
            theirs = {row["url"]: row for row in playwright([{"url": f"{base}/{n}", "reps": REPS, "still": STILL}
                                                             for n in chunk])
                      if "median_ms" in row}
            for row in rows[-len(chunk):]:
                if row.get("url") in theirs:
                    row.update(playwright_first_ms=theirs[row["url"]]["first_ms"],
                               playwright_ms=theirs[row["url"]]["median_ms"])
        server.shutdown()
        results[generator] = rows
        for row in rows:
            line = {k: v for k, v in row.items() if k != "url" and not k.endswith("_diff")}
            line.update({mode + "_differs": bool(row[mode + "_diff"]) for mode, _ in MODES if mode + "_diff" in row})
            print(json.dumps({"generator": generator,
                              **{k: round(v, 2) if isinstance(v, float) else v for k, v in line.items()}}), flush=True)
    engine.close()

    for generator, rows in results.items():
        for row in rows:
            for mode, _ in MODES:
                if row.get(mode + "_diff"):
                    print(f"\n{generator} {row['page']} {mode}: the routes' texts differ")
                    print("\n".join(row[mode + "_diff"][:DIFF_LINES]))
    print("\ndeclined pages:")
    for generator, rows in results.items():
        for row in rows:
            for mode, _ in MODES:
                if row.get(mode + "_declined"):
                    print(f"  {generator} {row['page']} {mode}: {row[mode + '_declined']}")
    for generator, rows in results.items():
        summary(generator, rows)


if __name__ == "__main__":
    main()
