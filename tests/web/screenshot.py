#!/usr/bin/python3
"""Takes the README's picture of the viewer: the sample sheet, opened from
its own server, with a find under way and the inspector showing the match.
Usage: tests/web/screenshot.py [OUT.png] (default web/screenshot.png),
after scripts/build-web.sh (WEB_SITE: the site, default build-web/site)."""

import os
import pathlib
import shutil
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from browser import Browser, StaticServer  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "web" / "screenshot.png")
    with tempfile.TemporaryDirectory() as tmp:
        for f in pathlib.Path(os.environ.get("WEB_SITE", ROOT / "build-web" / "site")).iterdir():
            shutil.copy(f, tmp)
        shutil.copy(ROOT / "examples" / "budget.SS", tmp)
        server = StaticServer(tmp)
        browser = Browser()
        try:
            browser.page("Emulation.setDeviceMetricsOverride", width=1000, height=470,
                         deviceScaleFactor=1, mobile=False)
            browser.navigate(f"{server.origin}/index.html#url=budget.SS")
            browser.wait_for("document.body.dataset.state === 'shown'")
            browser.press("f", ctrl=True)
            browser.type_text("müller")
            browser.evaluate("new Promise((done) => requestAnimationFrame(() => setTimeout(() => done(true), 50)))")
            browser.screenshot(out, 1000, 470)
        finally:
            browser.close()
            server.close()
    print(f"{out}: {out.stat().st_size} bytes")


if __name__ == "__main__":
    main()
