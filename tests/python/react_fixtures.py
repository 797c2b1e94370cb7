"""The React page of the React tests, bundled by the pinned esbuild from
react_app/app.jsx with React's development builds, served on 127.0.0.1."""

import pathlib
import subprocess

import fixture_pages

ROOT = pathlib.Path(__file__).resolve().parents[2]
APP = pathlib.Path(__file__).resolve().parent / "react_app" / "app.jsx"
ESBUILD = ROOT / "node_modules" / ".bin" / "esbuild"

APP_HTML = "<!doctype html><title>React app</title><div id='root'></div><script src='/app.js'></script>"
PLAIN_HTML = "<!doctype html><title>Plain</title><p>no React here</p>"


def bundle(out_dir):
    """The page's script: one file, development builds."""
    out = pathlib.Path(out_dir) / "app.js"
    subprocess.run([str(ESBUILD), str(APP), "--bundle", "--format=iife", "--jsx=automatic",
                    '--define:process.env.NODE_ENV="development"', f"--outfile={out}", "--log-level=warning"],
                   check=True, timeout=60)
    return out.read_text()


class ReactServer(fixture_pages.PageServer):
    """"/app" (with `?items=N` for the list), "/app.js" and "/plain"."""

    def __init__(self, out_dir):
        super().__init__({"/app": ("text/html", APP_HTML), "/app.js": ("text/javascript", bundle(out_dir)),
                          "/plain": ("text/html", PLAIN_HTML)})
