#!/usr/bin/env python3
"""What the browser's accessibility export costs when asked for less or less
often, on the big bench pages, from a bare client in a browser started with
the engine's command line:

- the full export (`Accessibility.getFullAXTree`), as the snapshot sends it;
- exports cut at a depth (the `depth` parameter), with the nodes they return;
- the full export again with `Accessibility.enable` on (a live tree in the
  renderer), and how many `Accessibility.nodesUpdated` events one changed
  button brings;
- one `Accessibility.queryAXTree` for the page's buttons from the root.

    python3 bench/ax_export_leads.py [REPS] [PAGES...]    (defaults: 3, big-1000 big-10000)

Pages: ../shared/bench-pages, served by ../shared/peer-bench/serve.js.
"""

import asyncio
import importlib.util
import pathlib
import statistics
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
floor_source = importlib.util.spec_from_file_location("network_state_floor", HERE / "network_state_floor.py")
floor = importlib.util.module_from_spec(floor_source)
floor_source.loader.exec_module(floor)
peer = floor.peer

DEPTHS = (3, 6, 12)


async def timed_send(client, method, params, session):
    started = time.perf_counter()
    result = await client.send(method, params, session)
    return (time.perf_counter() - started) * 1000, result


async def measure(client, url, reps):
    session = client.session
    await client.navigate(url)
    line = {"page": url.rsplit("/", 1)[-1]}

    async def median_of(method, params):
        samples, result = [], None
        for _ in range(reps):
            took, result = await timed_send(client, method, params, session)
            samples.append(took)
        return round(statistics.median(samples), 1), result

    line["full_ms"], full = await median_of("Accessibility.getFullAXTree", {})
    line["full_nodes"] = len(full["nodes"])
    for depth in DEPTHS:
        took, cut = await median_of("Accessibility.getFullAXTree", {"depth": depth})
        line[f"depth{depth}_ms"], line[f"depth{depth}_nodes"] = took, len(cut["nodes"])
    root = full["nodes"][0].get("backendDOMNodeId")
    took, found = await median_of("Accessibility.queryAXTree", {"backendNodeId": root, "role": "button"})
    line["query_buttons_ms"], line["query_buttons_nodes"] = took, len(found["nodes"])

    updates = []

    def note(message):
        if message.get("method") == "Accessibility.nodesUpdated":
            updates.append(message)
    client.handlers.append(note)
    await client.send("Accessibility.enable", None, session)
    line["enabled_full_ms"], _ = await median_of("Accessibility.getFullAXTree", {})
    await client.evaluate('document.querySelector("button").textContent = "changed"')
    await asyncio.sleep(0.5)
    line["nodes_updated_events"] = len(updates)
    line["nodes_updated_nodes"] = sum(len(m["params"]["nodes"]) for m in updates)
    line["enabled_after_change_ms"], _ = await median_of("Accessibility.getFullAXTree", {})
    await client.send("Accessibility.disable", None, session)
    client.handlers.remove(note)
    return line


def main():
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    pages = sys.argv[2:] or ["big-1000", "big-10000"]
    with floor.serving_pages():
        engine = peer.Engine()
        engine.launch()
        argv = floor.engine_command_line()
        engine.close()
        browser = floor.BareBrowser(argv)
        client = floor.BareClient(browser)
        try:
            for page in pages:
                floor.emit(client.run(measure(client, f"{floor.BASE}/{page}.html", reps)))
        finally:
            client.close()
            browser.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
