"""The React pages of the React tests, bundled by the pinned esbuild from
react_app/app.jsx and react_app/profile.jsx with React's development builds,
served on 127.0.0.1."""

import pathlib
import subprocess

import fixture_pages

ROOT = pathlib.Path(__file__).resolve().parents[2]
APPS = pathlib.Path(__file__).resolve().parent / "react_app"
ESBUILD = ROOT / "node_modules" / ".bin" / "esbuild"


def app_html(name):
    return f"<!doctype html><title>React app</title><div id='root'></div><script src='/{name}.js'></script>"


PLAIN_HTML = "<!doctype html><title>Plain</title><p>no React here</p>"


def bundle(out_dir, name):
    """The script of react_app/<name>.jsx: one file, development builds."""
    out = pathlib.Path(out_dir) / f"{name}.js"
    subprocess.run([str(ESBUILD), str(APPS / f"{name}.jsx"), "--bundle", "--format=iife", "--jsx=automatic",
                    '--define:process.env.NODE_ENV="development"', f"--outfile={out}", "--log-level=warning"],
                   check=True, timeout=60)
    return out.read_text()


class ReactServer(fixture_pages.PageServer):
    """"/app" (with `?items=N` for the list), "/profile" (the render-profile
    page), their scripts and "/plain"."""

    def __init__(self, out_dir):
        pages = {"/plain": ("text/html", PLAIN_HTML)}
        for name in ("app", "profile"):
            pages[f"/{name}"] = ("text/html", app_html(name))
            pages[f"/{name}.js"] = ("text/javascript", bundle(out_dir, name))
        super().__init__(pages)
