#!/usr/bin/env python3
"""The peer benchmark's screencast-3s op beside its floor: the engine's 3 s
recording of anim.html at 1280x720 and a bare client sending the recorder's
own traffic to a browser of its own started with the engine's command line,
interleaved in one run, as .webm and .mp4.

    python3 bench/screencast_floor.py [ROUNDS]          # e.g. under taskset -c 0,1

The bare client takes the initial picture and its own attachment as the
recorder does, acknowledges every screencast frame at once, and writes the
latest frame to ffmpeg (the recorder's command line) at every tick of 30 per
second. Figures per side, medians over the rounds: fps, the screencast frames
the browser delivered per second of recording (the peer op's figure); the
engine's video frames a second and the share of its ticks it dropped for
falling behind (the tests check only that both are reported); the engine's
failed recordings; the floor's largest lag of a write behind its tick;
ratio, the floor's fps over the engine's (within 1.2x: at most 1.2).
"""

import asyncio
import base64
import importlib.util
import json
import os
import pathlib
import statistics
import subprocess
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
floor_source = importlib.util.spec_from_file_location("network_state_floor", HERE / "network_state_floor.py")
floor = importlib.util.module_from_spec(floor_source)
floor_source.loader.exec_module(floor)
peer = floor.peer

SECONDS = 3
FPS = 30


def ffmpeg_command(path):
    """The recorder's encoder command line for `path` at 30 frames per second."""
    codec = (["-c:v", "libvpx", "-crf", "18", "-b:v", "8000k", "-deadline", "realtime", "-cpu-used", "4"]
             if path.endswith(".webm") else ["-c:v", "libx264", "-preset", "ultrafast"])
    return (["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-fpsprobesize", "0", "-probesize", "32",
             "-analyzeduration", "0", "-f", "image2pipe", "-c:v", "png", "-framerate", str(FPS), "-i", "pipe:0",
             "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-fps_mode", "vfr"] + codec
            + ["-pix_fmt", "yuv420p", "-threads", "1", "file:" + path])


class Ticker(threading.Thread):
    """Writes the latest frame to ffmpeg at every tick; notes how far a write fell behind its tick."""

    def __init__(self, encoder, first):
        super().__init__(daemon=True)
        self.encoder, self.latest, self.behind, self.stopping = encoder, first, 0.0, threading.Event()

    def run(self):
        period, due = 1 / FPS, time.monotonic()
        while not self.stopping.is_set():
            self.encoder.stdin.write(self.latest)
            self.behind = max(self.behind, time.monotonic() - due)
            due += period
            self.stopping.wait(max(0.0, due - time.monotonic()))
        self.encoder.stdin.write(self.latest)
        self.encoder.stdin.close()


async def bare_recording(bare, path):
    page = bare.session
    await bare.evaluate("[window.innerWidth, window.innerHeight]")
    shot = await bare.send("Page.captureScreenshot", {"format": "png", "fromSurface": True}, page)
    target = (await bare.send("Target.getTargetInfo", session=page))["targetInfo"]["targetId"]
    own = (await bare.send("Target.attachToTarget", {"targetId": target, "flatten": True}))["sessionId"]
    encoder = subprocess.Popen(ffmpeg_command(path), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    ticker = Ticker(encoder, base64.b64decode(shot["data"]))
    frames = 0

    def on_frame(message):
        nonlocal frames
        if message.get("method") == "Page.screencastFrame" and message.get("sessionId") == own:
            bare.post("Page.screencastFrameAck", {"sessionId": message["params"]["sessionId"]}, own)
            ticker.latest = base64.b64decode(message["params"]["data"])
            frames += 1
    bare.handlers.append(on_frame)
    ticker.start()
    await bare.send("Page.startScreencast", {"everyNthFrame": 1, "format": "png"}, own)
    started = time.perf_counter()
    await asyncio.sleep(SECONDS)
    seconds = time.perf_counter() - started
    delivered = frames
    await bare.send("Page.stopScreencast", session=own)
    bare.handlers.remove(on_frame)
    await bare.send("Target.detachFromTarget", {"sessionId": own})
    ticker.stopping.set()
    ticker.join()
    if encoder.wait() != 0:
        raise RuntimeError(f"the floor's ffmpeg failed for {path}")
    return {"fps": delivered / seconds, "behind_ms": ticker.behind * 1000}


def engine_recording(engine, path):
    engine.run("recording_start", path=path)
    started = time.perf_counter()
    time.sleep(SECONDS)
    seconds = time.perf_counter() - started
    try:
        stopped = engine.run("recording_stop")
    except RuntimeError as e:
        return {"failed": str(e)}
    ticks = stopped["frames"] + stopped["droppedFrames"]
    return {"fps": (stopped["capturedFrames"] - 1) / seconds, "video_fps": stopped["frames"] / seconds,
            "dropped": stopped["droppedFrames"] / ticks}


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    with floor.serving_pages() as folder:
        engine = peer.Engine()
        engine.launch()
        bare = floor.BareClient(floor.BareBrowser(floor.engine_command_line()))
        try:
            url = f"{floor.BASE}/anim.html"
            engine.run("viewport", width=1280, height=720)
            engine.run("navigate", url=url, waitUntil="load")
            metrics = {"width": 1280, "height": 720, "deviceScaleFactor": 1, "mobile": False}
            bare.run(bare.send("Emulation.setDeviceMetricsOverride", metrics, bare.session))
            bare.run(bare.navigate(url))
            for extension in ("webm", "mp4"):
                path = os.path.join(folder, f"anim.{extension}")  # beside the pages, removed with them
                sides = {"engine": [], "floor": []}
                for i in range(1 + rounds):  # one warm-up
                    took = {"engine": engine_recording(engine, path),
                            "floor": bare.run(bare_recording(bare, path))}
                    if i:
                        for side, figures in took.items():
                            sides[side].append(figures)
                recorded = [r["fps"] for r in sides["engine"] if "fps" in r]
                line = {"op": f"screencast-3s-{extension}", "rounds": rounds,
                        "engine_fps": round(statistics.median(recorded), 1) if recorded else None,
                        "engine_video_fps": round(statistics.median(r["video_fps"] for r in sides["engine"]
                                                                    if "fps" in r), 1) if recorded else None,
                        "engine_dropped": round(max(r["dropped"] for r in sides["engine"] if "fps" in r), 3)
                        if recorded else None,
                        "engine_failed": [r["failed"] for r in sides["engine"] if "failed" in r],
                        "floor_fps": round(statistics.median(r["fps"] for r in sides["floor"]), 1),
                        "floor_behind_ms": round(max(r["behind_ms"] for r in sides["floor"]))}
                if recorded:
                    line["ratio"] = round(line["floor_fps"] / line["engine_fps"], 3)
                floor.emit(line)
        finally:
            bare.close()
            engine.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
