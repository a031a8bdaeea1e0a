#!/usr/bin/env python3
"""Records the browser's layout of every fixture, as the reference the engine's tests compare with.

Each fixture (tests/fixtures/*.html) is an HTML fragment: one root <div> and its subtree, styled
inline. This script wraps it in the page described in tests/fixtures/README.md, renders it in
headless Chromium, and writes <fixture>.json beside it: the viewport and, for every <div> in
document order, its border box [x, y, width, height] in CSS pixels from the viewport's origin.

Fixtures in a folder named `scrollbars` are recorded with the browser's classic scrollbars shown
(every other one with hidden scrollbars, which take no room): their .json also holds the width the
browser gave a scrollbar, which the tests give every box of the fixture as its scrollbar width.

Usage: record_fixtures.py [fixture names or folders...]   (default: every fixture, subfolders included)
Needs Debian's `chromium` package (not part of the build: CI never runs this script).
"""
import concurrent.futures
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import browser_boxes

HERE = pathlib.Path(__file__).resolve().parent
FIXTURES = HERE / "fixtures"
VIEWPORT = (800, 600)

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
html, body {{ margin: 0; padding: 0; }}{page_style}
div {{ box-sizing: border-box; position: relative; }}
[data-measure] {{ font-size: 0; line-height: 0; }}
[data-measure] > span {{ display: inline-block; vertical-align: top; }}
</style></head><body>
{fragment}
<script>
const boxes = [];
for (const d of document.body.querySelectorAll('div')) {{
  const r = d.getBoundingClientRect();
  boxes.push([r.x, r.y, r.width, r.height]);
}}
// The viewport the page had: headless Chromium's window of the fixtures' size leaves it shorter.
const viewport = [document.documentElement.clientWidth, document.documentElement.clientHeight];
// The room a scrollbar takes, measured on a probe that is no fixture box.
const probe = document.createElement('section');
probe.style.cssText = 'position: absolute; overflow: scroll; width: 100px; height: 100px';
document.body.appendChild(probe);
const scrollbar = probe.offsetWidth - probe.clientWidth;
probe.remove();
const out = document.createElement('pre');
out.id = 'layout-result';
out.textContent = 'LAYOUT-' + 'BEGIN' + JSON.stringify(boxes) + 'LAYOUT-' + 'END' + 'SCROLLBAR-' + scrollbar + '-END' +
  'VIEWPORT-' + JSON.stringify(viewport) + '-END';
document.body.appendChild(out);
</script></body></html>
"""


def shows_scrollbars(fixture: pathlib.Path) -> bool:
    return "scrollbars" in fixture.relative_to(FIXTURES).parent.parts


def record(fixture: pathlib.Path) -> str:
    fragment = fixture.read_text()
    scrollbars = shows_scrollbars(fixture)
    with tempfile.TemporaryDirectory(prefix="flex-layout-record-") as tmp:
        page = pathlib.Path(tmp) / "page.html"
        # Shown scrollbars would take room from the viewport too when the fragment overflows it.
        page_style = "\nhtml { overflow: hidden; }" if scrollbars else ""
        page.write_text(PAGE.format(fragment=browser_boxes.with_content(fragment), page_style=page_style))
        profile = pathlib.Path(tmp) / "profile"
        cmd = [
            "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            f"--user-data-dir={profile}",
            f"--window-size={VIEWPORT[0]},{VIEWPORT[1]}", "--dump-dom", page.as_uri(),
        ]
        if not scrollbars:
            cmd.insert(-3, "--hide-scrollbars")
        result = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    m = re.search(r"LAYOUT-BEGIN(.*?)LAYOUT-ENDSCROLLBAR-(\d+)-ENDVIEWPORT-(\[.*?\])-END", result.stdout, re.S)
    if not m:
        raise RuntimeError(f"{fixture.name}: no layout in chromium's output:\n{result.stderr[-2000:]}")
    boxes = json.loads(m.group(1))
    recorded = {"viewport": json.loads(m.group(3)), "boxes": boxes}
    if scrollbars:
        recorded["scrollbar"] = int(m.group(2))
    out = fixture.with_suffix(".json")
    out.write_text(json.dumps(recorded, separators=(",", ":")) + "\n")
    return f"{fixture.relative_to(FIXTURES)}: {len(boxes)} boxes"


def main() -> int:
    names = sys.argv[1:]
    fixtures = sorted(FIXTURES.rglob("*.html"))
    if names:
        fixtures = [f for f in fixtures if f.stem in names or f.name in names or
                    str(f.relative_to(FIXTURES).with_suffix("")) in names or f.parent.name in names]
    record_all(fixtures)
    return 0


def record_all(fixtures) -> None:
    """Records each fixture alone in a page, a few browsers at a time."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        for line in pool.map(record, fixtures):
            print(line)


if __name__ == "__main__":
    sys.exit(main())
