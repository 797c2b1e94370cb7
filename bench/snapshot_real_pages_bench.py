#!/usr/bin/env python3
"""The snapshot on real pages: documentation of several generators as Debian
ships it, served on 127.0.0.1, against Playwright's agent snapshot on the
same Chromium, in one run, with the in-page route checked against the
exported tree.

    PYTHONPATH=python taskset -c 2-14 /usr/bin/python3 bench/snapshot_real_pages_bench.py [GENERATOR ...]

Generators (GENERATORS below): sphinx (python3.11-doc), asciidoc (git-doc),
doxygen and docbook (libstdc++-12-doc), texinfo-ja and texinfo-zh
(lilypond-doc-html-ja, -zh), docbook-ja (gimp-help-ja), read where they are
installed; and more, from packages that are never installed: downloaded
(`apt-get download`) and unpacked (`dpkg-deb -x`) into CACHE the first time
(${XDG_CACHE_HOME:-~/.cache}/corvane-corpus), each generator's with the
packages of the scripts, style sheets and fonts its pages link to, in one
folder. With no generator named, all of them that are installed or
packaged. SAMPLE keeps N (30) pages of each, evenly spread over its sorted
pages (0 keeps all).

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
snapshot's median ratio to Playwright's first, on declined pages the median
and worst ratio to the export's own time, and the reasons ranked by count;
then the reasons ranked over all generators, and a table per generator:
pages, taken %, pages whose texts differ, the median and worst ratio to
Playwright, warm and first, in each mode.

Needs apt-get and dpkg-deb for the packaged generators, and playwright-core
(see bench/snapshot_route_bench.py).
Settings: SAMPLE, REPS, CHUNK, DIFF_LINES (12, of each diff), CACHE, CHROME.
"""

import collections
import difflib
import json
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

from snapshot_route_bench import ROOT, peer, playwright, serve, snapshots

# Each generator: the packages its pages are unpacked from, the one that
# holds them first, then those of the scripts, style sheets and fonts their
# links reach (None: read where they are installed), their folder (inside
# the packages where they have them) and the globs of its pages there.
RUST = ("rust-doc", "libjs-jquery", "libjs-highlight.js", "libjs-mathjax", "fonts-open-sans", "fonts-font-awesome")
GENERATORS = {
    "sphinx": (None, "/usr/share/doc/python3.11/html", ["tutorial/*.html", "library/*.html"]),
    "asciidoc": (None, "/usr/share/doc/git-doc", ["*.html"]),
    "doxygen": (None, "/usr/share/doc/gcc-12-base/libstdc++/user", ["*.html"]),
    "docbook": (None, "/usr/share/doc/gcc-12-base/libstdc++/manual", ["*.html"]),
    "texinfo-ja": (None, "/usr/share/doc/lilypond/html/Documentation", ["*/*.ja.html"]),
    "texinfo-zh": (None, "/usr/share/doc/lilypond/html/Documentation", ["*/*.zh.html"]),
    "docbook-ja": (None, "/usr/share/gimp/2.0/help/ja", ["*.html"]),
    "rustdoc": (RUST, "usr/share/doc/rust-doc/html", ["std/*.html", "std/*/*.html"]),
    "mdbook": (RUST, "usr/share/doc/rust-doc/html", ["book/*.html", "nomicon/*.html", "reference/*.html"]),
    "javadoc": (("libcommons-lang3-java-doc",), "usr/share/doc/libcommons-lang3-java/api",
                ["org/apache/commons/lang3/*.html", "org/apache/commons/lang3/*/*.html"]),
    "mkdocs": (("mkdocs-doc", "fonts-font-awesome", "libjs-bootstrap4", "libjs-jquery", "libjs-lunr",
                "libjs-highlight.js"), "usr/share/doc/mkdocs/html", ["*.html", "*/*.html"]),
    "haddock": (("libghc-aeson-doc",), "usr/share/doc/libghc-aeson-doc/html", ["*.html"]),
    "texinfo": (("zsh-doc",), "usr/share/doc/zsh-common/html", ["*.html"]),
    "texinfo-single": (("r-doc-html",), "usr/share/R/doc/manual", ["*.html"]),
    "gtk-doc": (("libgtk-3-doc",), "usr/share/gtk-doc/html/gtk3", ["*.html"]),
    "gi-docgen": (("libgtk-4-doc",), "usr/share/doc/libgtk-4-doc/gtk4", ["*.html"]),
    "qdoc": (("qtbase5-doc-html",), "usr/share/qt5/doc/qtcore", ["*.html"]),
    "erlang": (("erlang-doc",), "usr/share/doc/erlang-doc/lib/stdlib-4.2/doc/html", ["*.html"]),
    "rdoc": (("asciidoctor-doc", "libjs-jquery"), "usr/share/doc/asciidoctor-doc/html", ["*.html", "*/*.html", "*/*/*.html"]),
    "yard": (("ruby-mocha-doc", "libjs-jquery"), "usr/share/doc/ruby-mocha/docs", ["*.html", "*/*.html", "*/*/*.html"]),
    "pydoctor": (("twisted-doc", "libjs-sphinxdoc", "libjs-jquery", "libjs-underscore"), "usr/share/doc/twisted-doc/html/api", ["*.html"]),
    "ocamldoc": (("libbatteries-ocaml-doc",), "usr/share/doc/libbatteries-ocaml-doc/html/api", ["*.html"]),
    "vim2html": (("vim-doc",), "usr/share/doc/vim/html", ["*.html"]),
    "nodejs": (("nodejs-doc",), "usr/share/doc/nodejs/api", ["*.html"]),
    "grohtml": (("groff",), "usr/share/doc/groff-base/html", ["*.html", "mom/*.html"]),
    "postgresql": (("postgresql-doc-15",), "usr/share/doc/postgresql-doc-15/html", ["*.html"]),
}
CACHE = pathlib.Path(os.environ.get("CACHE") or pathlib.Path(
    os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache") / "corvane-corpus")
SAMPLE = int(os.environ.get("SAMPLE", 30))
REPS = int(os.environ.get("REPS", 3))
CHUNK = int(os.environ.get("CHUNK", 20))
DIFF_LINES = int(os.environ.get("DIFF_LINES", 12))
MODES = (("default", {}), ("interactive", {"interactive": True}))

SNAPSHOT_JS = ROOT / "cli/src/native/snapshot"
# The walk's answers on the page shown, in the default and the interactive
# mode: null where it takes the page, else why it declines. As a capture
# does, it shows the content skipped off screen first. Its marks and the
# cursor scan's are removed, and the skipped content hidden again.
VERDICT = """(() => {{
  const walkMarker = 'data-__cv-at', cursorMarker = 'data-__cv-ci', token = 'bench';
  const hide = ({skipped})(({may}));
  ({scan})(cursorMarker, token, ({may}));
  try {{
    return [true, false].map(full =>
        ({walk})(walkMarker, token, cursorMarker, token, full, false, ({may}), ({rules})).unsupported || null);
  }} finally {{
    ({clean})(walkMarker, token);
    ({clean})(cursorMarker, token);
    if (hide) hide();
  }}
}})()""".format(scan=(SNAPSHOT_JS / "cursor_scan.js").read_text(), may=(SNAPSHOT_JS / "may_author_set.js").read_text(),
                skipped=(SNAPSHOT_JS / "skipped_content.js").read_text(),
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


def unpacked(packages):
    """The folder the packages are unpacked in together, downloaded and
    unpacked there the first time; they are never installed."""
    target = CACHE / "+".join(packages)
    if not target.is_dir():
        CACHE.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=CACHE) as scratch:
            for package in packages:
                download = subprocess.run(["apt-get", "download", package], cwd=scratch, capture_output=True,
                                          text=True)
                if download.returncode:
                    raise RuntimeError(f"apt-get download {package}: {download.stderr.strip()}")
            for deb in pathlib.Path(scratch).glob("*.deb"):
                subprocess.run(["dpkg-deb", "-x", str(deb), f"{scratch}/files"], check=True)
            os.rename(f"{scratch}/files", target)
    return target


def served(name):
    """The folder to serve for the generator and its pages' path in it: the
    whole of its packages where it has them, so that the pages' links up out
    of their own folder reach what they name."""
    packages, path, _ = GENERATORS[name]
    return (unpacked(packages), path) if packages else (pathlib.Path(path), "")


def pages(name):
    root, path = served(name)
    globs, at = GENERATORS[name][2], root / path
    found = sorted({p.relative_to(at).as_posix() for g in globs for p in at.glob(g)})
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


def table(results):
    """The reasons ranked over all generators, then one line per generator."""
    for mode, _ in MODES:
        reasons = collections.Counter(row[mode + "_declined"] for rows in results.values() for row in rows
                                      if row.get(mode + "_declined"))
        print(f"\n{mode}: declined pages by reason, all generators")
        for why, count in reasons.most_common():
            print(f"  {count:4} x  {why}")
    cells = [f"{mode} {what}" for mode, _ in MODES for what in ("taken", "warm", "first")]
    print("\n| generator | pages | differ | " + " | ".join(cells) + " |")
    print("|" + " --- |" * (3 + len(cells)))
    for generator, rows in results.items():
        measured = [row for row in rows if "playwright_ms" in row]
        line = [generator, str(len(measured)),
                str(sum(any(row.get(mode + "_diff") for mode, _ in MODES) for row in rows))]
        for mode, _ in MODES:
            taken = sum(not row.get(mode + "_declined") for row in measured)
            line.append(f"{100 * taken / len(measured):.0f}%" if measured else "-")
            for key, over in ((mode + "_ms", "playwright_ms"), (mode + "_first_ms", "playwright_first_ms")):
                values = ratios(measured, key, over)
                line.append(f"{statistics.median(values):.2f} / {max(values):.2f}" if values else "-")
        print("| " + " | ".join(line) + " |")


def main():
    generators = sys.argv[1:] or [g for g, (packages, path, _) in GENERATORS.items()
                                  if packages or pathlib.Path(path).is_dir()]
    engine = peer.Engine()
    engine.launch()
    results = {}
    for generator in generators:
        root, path = served(generator)
        server = serve(str(root))
        base = f"http://127.0.0.1:{server.server_address[1]}" + (f"/{path}" if path else "")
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
    table(results)


if __name__ == "__main__":
    main()
