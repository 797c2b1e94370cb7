"""A launched browser's processes, read from /proc: the browser under a
process (the first Chromium without --type among its descendants) and the
memory of the browser's process tree."""

import importlib.util
import os
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
peer_source = importlib.util.spec_from_file_location("peer_corvane", HERE / "peer-corvane.py")
peer = importlib.util.module_from_spec(peer_source)
peer_source.loader.exec_module(peer)


def command_line(pid):
    return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().decode().split("\0")[:-1]


def browser_under(root):
    """The pid and command line of the browser that process `root` launched."""
    for pid in peer.descendants(root):
        try:
            argv = command_line(pid)
        except OSError:
            continue
        if argv and "chrom" in os.path.basename(argv[0]) and not any(a.startswith("--type=") for a in argv):
            return pid, argv
    raise RuntimeError(f"no browser under process {root}")


def process_type(pid):
    try:  # a child's command line is rewritten as one line with spaces
        args = " ".join(command_line(pid)).split()
    except OSError:
        return "gone"
    kind = next((a.split("=", 1)[1] for a in args if a.startswith("--type=")), "browser")
    if kind == "utility":
        kind = next((a.split("=", 1)[1].rsplit(".", 1)[-1] for a in args if a.startswith("--utility-sub-type=")),
                    kind)
    return kind


def browser_memory(pid):
    """PSS, USS and counts of the browser process and all its descendants, in MB."""
    pids = [pid, *peer.descendants(pid)]
    kb = {p: {key: peer.proc_kb(p, "smaps_rollup", key) for key in ("Pss", "Private_Clean", "Private_Dirty")}
          for p in pids}
    kinds = {}
    for p in pids:
        kind = process_type(p)
        entry = kinds.setdefault(kind, {"n": 0, "pss_mb": 0})
        entry["n"] += 1
        entry["pss_mb"] += kb[p]["Pss"] / 1024
    return {"procs": len(pids), "pss_mb": round(sum(k["Pss"] for k in kb.values()) / 1024),
            "uss_mb": round(sum(k["Private_Clean"] + k["Private_Dirty"] for k in kb.values()) / 1024),
            "by_type": {kind: {"n": e["n"], "pss_mb": round(e["pss_mb"])} for kind, e in sorted(kinds.items())}}
