#!/usr/bin/env python3
"""Writes random trees over the engine's whole style subset as fixtures, for the browser to lay out.

Each tree becomes tests/fixtures/random/rNNN.html (same format as every fixture, see
fixtures/README.md); record_fixtures.py then records their .json in headless Chromium. The trees
depend only on the seed, so a set can be grown or regenerated and recorded again.

Usage: generate_random_fixtures.py [--seed S] [--count N]
       generate_random_fixtures.py --wide [--seed S] [--count N]

--wide writes the larger trees of random_trees.py (20 to 80 boxes, the whole value space) as
tests/fixtures/random_wide/wNNNN.html and records their .json at once, each alone in a page as
record_fixtures.py records every fixture (needs Debian's chromium).
"""
import argparse
import pathlib
import random

import browser_boxes
import random_trees
import record_fixtures

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "fixtures" / "random"

ALIGN = ["flex-start", "flex-end", "center", "stretch", "start", "end", "baseline"]
CONTENT = ["flex-start", "flex-end", "center", "stretch", "space-between", "space-around", "space-evenly", "start", "end"]


class Gen:
    def __init__(self, rng: random.Random):
        self.rng = rng

    def chance(self, p: float) -> bool:
        return self.rng.random() < p

    def px(self, lo: int, hi: int) -> str:
        v = self.rng.randint(lo, hi)
        if self.chance(0.2):
            v += 0.5
        return f"{v}px"

    def size(self, lo: int, hi: int) -> str:
        r = self.rng.random()
        if r < 0.7:
            return self.px(lo, hi)
        if r < 0.95:
            return f"{self.rng.choice([10, 25, 33, 50, 75, 100])}%"
        return "auto"

    def edge(self, hi: int, allow_auto: bool, allow_negative: bool = False) -> str:
        r = self.rng.random()
        if allow_auto and r < 0.15:
            return "auto"
        if r < 0.3:
            return f"{self.rng.choice([5, 10, 20])}%"
        lo = -hi if allow_negative and self.chance(0.3) else 0
        return f"{self.rng.randint(lo, hi)}px"

    def container(self, decl: list, kind: str):
        if kind == "flex":
            decl.append("display: flex")
            if self.chance(0.6):
                decl.append("flex-direction: " + self.rng.choice(["row", "column", "row-reverse", "column-reverse"]))
            if self.chance(0.4):
                decl.append("flex-wrap: " + self.rng.choice(["wrap", "wrap-reverse", "nowrap"]))
            if self.chance(0.4):
                decl.append("align-items: " + self.rng.choice(ALIGN))
            if self.chance(0.3):
                decl.append("align-content: " + self.rng.choice(CONTENT))
            if self.chance(0.4):
                decl.append("justify-content: " + self.rng.choice(CONTENT))
            if self.chance(0.3):
                decl.append(f"gap: {self.rng.randint(0, 12)}px {self.rng.randint(0, 12)}px")
        elif kind == "grid":
            decl.append("display: grid")
            mins = ["0", "min-content", "auto"]
            maxs = ["1fr", "max-content", "auto"]
            for axis in ("columns", "rows"):
                if self.chance(0.7):
                    n = self.rng.randint(1, 3)
                    decl.append(f"grid-template-{axis}: repeat({n}, minmax({self.rng.choice(mins)}, "
                                f"{self.rng.choice(maxs)}))")
            if self.chance(0.3):
                decl.append(f"gap: {self.rng.randint(0, 8)}px")
            if self.chance(0.3):
                decl.append("align-items: " + self.rng.choice(["start", "end", "center", "stretch"]))
        else:
            decl.append("display: block")

    def item(self, decl: list, parent: str):
        if self.chance(0.35):
            decl.append("width: " + self.size(0, 160))
        if self.chance(0.35):
            decl.append("height: " + self.size(0, 120))
        if self.chance(0.1):
            decl.append("min-width: " + self.size(0, 80))
        if self.chance(0.1):
            decl.append("min-height: " + self.size(0, 80))
        if self.chance(0.1):
            decl.append("max-width: " + self.size(10, 150))
        if self.chance(0.1):
            decl.append("max-height: " + self.size(10, 150))
        if self.chance(0.08):
            decl.append("aspect-ratio: " + self.rng.choice(["1", "2", "0.5", "3 / 2"]))
        if self.chance(0.3):
            decl.append("margin: " + " ".join(self.edge(10, True, True) for _ in range(4)))
        if self.chance(0.3):
            decl.append("padding: " + " ".join(self.edge(8, False) for _ in range(4)))
        if self.chance(0.2):
            decl.append(f"border: {self.rng.randint(1, 5)}px solid")
        if self.chance(0.08):
            decl.append("overflow: " + self.rng.choice(["hidden", "scroll", "clip"]))
        if parent == "flex":
            if self.chance(0.4):
                decl.append(f"flex-grow: {self.rng.choice([0, 1, 2, 0.5])}")
            if self.chance(0.3):
                decl.append(f"flex-shrink: {self.rng.choice([0, 1, 3])}")
            if self.chance(0.3):
                decl.append("flex-basis: " + self.size(0, 100))
            if self.chance(0.25):
                decl.append("align-self: " + self.rng.choice(ALIGN))
        if parent == "grid" and self.chance(0.4):
            axis = self.rng.choice(["row", "column"])
            decl.append(f"grid-{axis}: " + self.rng.choice(["1", "2", "-1", "span 2", "1 / 3", "auto"]))
        if self.chance(0.12):
            decl.append("position: absolute")
            for side in ("left", "right", "top", "bottom"):
                if self.chance(0.4):
                    decl.append(f"{side}: " + self.edge(30, False))
        elif self.chance(0.1):
            decl.append(self.rng.choice(["left", "top"]) + ": " + self.edge(15, False, True))
        if self.chance(0.04):
            decl.append("display: none")

    def node(self, parent: str, depth: int, budget: list) -> str:
        decl = []
        kind = self.rng.choices(["flex", "block", "grid"], [6, 3, 1])[0]
        leaf = depth >= 3 or budget[0] <= 0 or self.chance(0.35)
        if not leaf:
            self.container(decl, kind)
        self.item(decl, parent)
        if leaf:
            budget[0] -= 1
            attrs = f' style="{"; ".join(decl)}"' if decl else ""
            if self.chance(0.4):
                n, w, h = self.rng.randint(1, 6), self.rng.randint(5, 30), self.rng.randint(5, 20)
                attrs += f' data-measure="{n},{w},{h}"'
            return f"<div{attrs}></div>"
        kids = []
        for _ in range(self.rng.randint(1, 4)):
            budget[0] -= 1
            kids.append(self.node(kind, depth + 1, budget))
        return f'<div style="{"; ".join(decl)}">' + "".join(kids) + "</div>"

    def tree(self) -> str:
        decl = []
        kind = self.rng.choices(["flex", "block", "grid"], [6, 3, 1])[0]
        self.container(decl, kind)
        decl += [f"width: {self.rng.randint(100, 400)}px", f"height: {self.rng.randint(80, 300)}px"]
        budget = [self.rng.randint(3, 12)]
        kids = "".join(self.node(kind, 1, budget) for _ in range(self.rng.randint(1, 4)))
        return f'<div style="{"; ".join(decl)}">{kids}</div>\n'


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int, default=43)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--wide", action="store_true")
    args = parser.parse_args()
    if args.wide:
        out = HERE / "fixtures" / "random_wide"
        out.mkdir(parents=True, exist_ok=True)
        gen = random_trees.TreeGen(random.Random(args.seed))
        written = []
        for i in range(args.count):
            written.append(out / f"w{i:04d}.html")
            written[-1].write_text(random_trees.html(gen.tree()) + "\n")
        # Alone in a page: many to a page, what Chromium keeps of an earlier layout may follow
        # the trees beside it.
        browser_boxes.ensure_chromium()
        record_fixtures.record_all(written)
        return 0
    OUT.mkdir(parents=True, exist_ok=True)
    gen = Gen(random.Random(args.seed))
    for i in range(args.count):
        (OUT / f"r{i:03d}.html").write_text(gen.tree())
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
