"""Lays out fixture fragments in headless Chromium (Debian's `chromium`), many to a page.

Each fragment sits in a host of the fixtures' viewport size (800 by 600) that is a containing
block for every position and its own formatting context, so that the root's margins stay inside
it as in a page's body, and in a block of an auto height within it that stands for the body, so
that a root in flow finds its percentage heights indefinite as there; its boxes are measured from
the host's origin, which makes them what record_fixtures.py records of the fragment alone in a page
(see fixtures/README.md). Not always: what Chromium keeps of an earlier layout of a box may
depend on the trees beside it (see EarlierFitPercentCrossMargins in flex_layout's deviations).
"""
import concurrent.futures
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

MEASURED_LEAF = re.compile(r'(<div[^>]*\bdata-measure="([^"]*)"[^>]*>)</div>')


def with_content(fragment: str) -> str:
    """The fragment with each measured leaf's content written into the page: N inline blocks of W
    by H ("N,W,H"), or blocks of the widths listed, H tall ("W1 W2 ...,H"). Written in the page
    rather than added by a script, so that the browser lays the tree out once, fresh; content
    added after a first layout is laid out incrementally, and Chromium then keeps some sizes from
    before (a percentage margin, a stretched height), which changes with what else is on the page."""
    def content(m):
        parts = m.group(2).split(",")
        widths = [parts[1]] * int(parts[0]) if len(parts) == 3 else parts[0].split()
        h = parts[-1]
        return m.group(1) + "".join(f'<span style="width: {w}px; height: {h}px"></span>' for w in widths) + "</div>"
    return MEASURED_LEAF.sub(content, fragment)

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
html, body {{ margin: 0; padding: 0; }}{page_style}
div {{ box-sizing: border-box; position: relative; }}
.host {{ display: flow-root; width: 800px; height: 600px; overflow: hidden; }}
[data-measure] {{ font-size: 0; line-height: 0; }}
[data-measure] > span {{ display: inline-block; vertical-align: top; }}
</style></head><body>
{hosts}
<script>
const all = [];
for (const host of document.querySelectorAll('.host')) {{
  const o = host.getBoundingClientRect();
  const boxes = [];
  for (const d of host.querySelectorAll('div')) {{
    const r = d.getBoundingClientRect();
    // A box in display: none has no box at all: null, as the fixtures' 0 by 0.
    boxes.push(d.getClientRects().length ? [r.x - o.x, r.y - o.y, r.width, r.height] : null);
  }}
  all.push(boxes);
}}
// The room a scrollbar takes, measured on a probe that is no fragment's box.
const probe = document.createElement('section');
probe.style.cssText = 'position: absolute; overflow: scroll; width: 100px; height: 100px';
document.body.appendChild(probe);
const scrollbar = probe.offsetWidth - probe.clientWidth;
probe.remove();
const out = document.createElement('pre');
out.textContent = 'LAYOUT-' + 'BEGIN' + JSON.stringify(all) + 'LAYOUT-' + 'END' + 'SCROLLBAR-' + scrollbar + '-END';
document.body.appendChild(out);
</script></body></html>
"""


def ensure_chromium():
    """Installs chromium through apt when it is missing (as scripts/setup installs packages)."""
    if shutil.which("chromium"):
        return
    if os.geteuid() != 0 and not shutil.which("sudo"):
        sys.exit("needs Debian's chromium: apt-get install -y chromium")
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    print("installing chromium (apt)", file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "chromium"], check=True, env=env)


def _page(fragments, scrollbars=False):
    """The fragments' boxes and the room a scrollbar takes (0 where they are hidden)."""
    with tempfile.TemporaryDirectory(prefix="browser-boxes-") as tmp:
        page = pathlib.Path(tmp) / "page.html"
        # Shown scrollbars would take room from the viewport too when the page overflows it.
        page_style = "\nhtml { overflow: hidden; }" if scrollbars else ""
        page.write_text(PAGE.format(page_style=page_style,
                                    hosts="\n".join(f'<div class="host"><section>{with_content(f)}</section></div>' for f in fragments)))
        cmd = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={pathlib.Path(tmp) / 'profile'}",
               "--window-size=800,600", "--dump-dom", page.as_uri()]
        if not scrollbars:
            cmd.insert(-3, "--hide-scrollbars")
        result = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    m = re.search(r"LAYOUT-BEGIN(.*?)LAYOUT-ENDSCROLLBAR-(\d+)-END", result.stdout, re.S)
    if not m:
        raise RuntimeError("no layout in chromium's output:\n" + result.stderr[-2000:])
    return json.loads(m.group(1)), int(m.group(2))


def layouts(fragments, jobs=3, per_page=200, scrollbars=False):
    """Every fragment's boxes: [x, y, width, height] in document order, None inside display: none.
    With `scrollbars`, laid out with the browser's classic scrollbars shown (see scrollbar_width)."""
    pages = [fragments[i:i + per_page] for i in range(0, len(fragments), per_page)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return [boxes for page in pool.map(lambda p: _page(p, scrollbars)[0], pages) for boxes in page]


def scrollbar_width() -> int:
    """The room the browser's classic scrollbars take, as the engine's scrollbar width."""
    return _page([], scrollbars=True)[1]
