"""Wall time of a click whose pointer travels first ("smooth": paced over
200 ms; "human": paced over a time chosen from the distance), beside an
"instant" click on the same page, in milliseconds (median and range over the
rounds), and the mousemove events the page saw per click. The pointer goes
back to the corner between rounds, so every approach crosses the page.

    PYTHONPATH=python python3 bench/pointer_approach_bench.py [rounds]
"""

import statistics
import sys
import time

from bench_page import browser_on, run

PAGE = """<!doctype html><style>body { margin: 0 }</style>
<button id="far" style="position: absolute; left: 700px; top: 500px; width: 80px; height: 40px">Far</button>
<script>window.moves = 0; document.addEventListener('mousemove', () => moves++);</script>"""


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    browser = browser_on(PAGE, {"action": "viewport", "width": 800, "height": 600})
    times = {"instant": [], "smooth": [], "human": []}
    moves = {mode: [] for mode in times}
    for _ in range(rounds):
        for mode in times:
            run(browser, {"action": "mousemove", "x": 0, "y": 0})
            run(browser, {"action": "evaluate", "script": "moves = 0"})
            began = time.perf_counter()
            run(browser, {"action": "click", "selector": "#far", "inputMode": mode, "seed": 3})
            times[mode].append((time.perf_counter() - began) * 1000)
            moves[mode].append(run(browser, {"action": "evaluate", "script": "moves"})["result"])
    for mode, samples in times.items():
        print(f"{mode:8} median {statistics.median(samples):7.1f} ms  range {min(samples):6.1f}-{max(samples):6.1f} ms"
              f"  mousemove events {statistics.median(moves[mode]):.0f}")
    run(browser, {"action": "close"})


if __name__ == "__main__":
    main()
