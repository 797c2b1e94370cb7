#!/usr/bin/env python3
"""The snapshot's walk against the browser's exported tree on random
documents (tests/support/snapshot_fuzz.py), a longer run than the test's
fixed seeds: each document in the default outline and under `interactive`,
the two routes' texts compared, references by rank.

    PYTHONPATH=python /usr/bin/python3 bench/snapshot_fuzz_bench.py [FIRST [COUNT]]

Checks the documents of seeds FIRST (default 1000000, past the test's) to
FIRST + COUNT - 1 (COUNT 2000). Prints each difference as its minimized page
and the diff of the routes' texts, then the documents taken and declined
per mode with each reason's count, the snapshots that failed, and per
construct the documents that hold it, declined and differing per mode, with
the constructs of the tables the run covered. MINIMIZE=0 prints the whole
documents instead of minimizing them.
"""

import os
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "support"))
import snapshot_fuzz  # noqa: E402
from snapshot_route_bench import peer  # noqa: E402

MINIMIZE = os.environ.get("MINIMIZE", "1") != "0"


def main():
    first = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    engine = peer.Engine()
    engine.launch()
    harness = snapshot_fuzz.Harness(engine)
    started = time.perf_counter()
    report = snapshot_fuzz.Report()
    try:
        for at in range(first, first + count, 100):
            shown = len(report.findings)
            snapshot_fuzz.run(harness, range(at, min(at + 100, first + count)), report, MINIMIZE)
            for finding in report.findings[shown:]:
                print(f"\n== seed {finding.seed}, {finding.mode}: the routes' texts differ on\n{finding.page}")
                print("\n".join(finding.diff), flush=True)
            print(f"{report.documents} documents, {len(report.findings)} differences, "
                  f"{time.perf_counter() - started:.0f} s", file=sys.stderr, flush=True)
    finally:
        harness.close()
        engine.close()

    modes = list(snapshot_fuzz.MODES_KEYS)
    print(f"\n{report.documents} documents in {time.perf_counter() - started:.0f} s, "
          f"{len(report.findings)} differences")
    for mode in modes:
        print(f"  {mode:>11}: taken {report.taken[mode]}, declined {report.documents - report.taken[mode]}")
        for (m, why), n in report.declines.most_common():
            if m == mode:
                print(f"  {'':>11}  declined {n:5} x  {why}")
    for error, n in report.failures.most_common():
        print(f"  snapshot failed {n:5} x  {error}")
    tables = snapshot_fuzz.constructs()
    print(f"\nconstructs: {len(set(report.constructs) & tables)} of the tables' {len(tables)} covered"
          + "".join(f"\n  never drawn: {c}" for c in sorted(tables - set(report.constructs))))
    print(f"{'construct':44} {'documents':>9}" + "".join(f" {m + ' declined':>20} {m + ' differ':>18}" for m in modes))
    for construct, n in sorted(report.constructs.items()):
        print(f"{construct:44} {n:9}" + "".join(
            f" {report.declined_constructs[(m, construct)]:20} {report.differing_constructs[(m, construct)]:18}"
            for m in modes))
    return 1 if report.findings else 0


if __name__ == "__main__":
    sys.exit(main())
