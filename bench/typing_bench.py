"""Wall time of `type` into a textarea: characters per run (default 5,000;
one line break in every 50), median and range over the rounds in
milliseconds, and the cost per character. `fill` of the same text (one
insertion) is the floor beside it. Every round checks that the textarea holds
the text.

    PYTHONPATH=python python3 bench/typing_bench.py [characters] [rounds]
"""

import statistics
import sys
import time

from bench_page import browser_on, run

PAGE = "<!doctype html><textarea id='t' rows='20' cols='80'></textarea>"


def text_of(length):
    words = "the quick brown fox jumps over the lazy dog \u00e9t\u00e9 "
    text = "".join(words[i % len(words)] if i % 50 != 49 else "\n" for i in range(length))
    return text


def timed(browser, command, text, rounds):
    samples = []
    for _ in range(rounds):
        run(browser, {"action": "evaluate", "script": "t.value = ''"})
        began = time.perf_counter()
        run(browser, command)
        samples.append((time.perf_counter() - began) * 1000)
        value = run(browser, {"action": "evaluate", "script": "t.value"})["result"]
        assert value == text, (len(value), len(text))
    return samples


def main():
    length = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    browser = browser_on(PAGE)
    text = text_of(length)
    for name, command in [("type", {"action": "type", "selector": "#t", "text": text}),
                          ("fill", {"action": "fill", "selector": "#t", "value": text})]:
        samples = timed(browser, command, text, rounds)
        median = statistics.median(samples)
        print(f"{name}  {length} chars  median {median:9.1f} ms  range {min(samples):9.1f}-{max(samples):9.1f} ms"
              f"  {median * 1000 / length:7.1f} us/char")
    run(browser, {"action": "close"})


if __name__ == "__main__":
    main()
