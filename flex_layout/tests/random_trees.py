"""Random box trees over the whole style subset the fixtures accept (see fixtures/README.md).

A tree is a dict {"style": {property: value}, "measure": "N,W,H" or None, "children": [...]}:
the form scripts/layout-conformance reduces and generate_random_fixtures.py --wide writes. Trees
have 20 to 80 boxes up to depth 5; every property takes its whole value space (placements and
spans, percentages where they are allowed, every overflow value, display: none, absolutely
positioned boxes at every depth); in half of the trees every box is positioned (an absolute box
with insets, or a relative one, often offset). The trees depend only on the random generator given.
"""
import random

ALIGN = ["flex-start", "flex-end", "center", "stretch", "start", "end", "baseline", "normal"]
CONTENT = ["flex-start", "flex-end", "center", "stretch", "space-between", "space-around", "space-evenly",
           "start", "end", "normal"]
OVERFLOW = ["visible", "hidden", "scroll", "clip"]
RATIOS = ["1", "2", "0.5", "3 / 2", "16 / 9", "1 / 3"]


class TreeGen:
    def __init__(self, rng: random.Random):
        self.rng = rng

    def chance(self, p: float) -> bool:
        return self.rng.random() < p

    def pick(self, values):
        return self.rng.choice(values)

    def px(self, lo: int, hi: int) -> str:
        v = self.rng.randint(lo, hi)
        if self.chance(0.2):
            v += self.pick([0.5, 0.25, 0.75])
        return f"{v:g}px"

    def percent(self) -> str:
        return f"{self.pick([0, 5, 10, 20, 25, 33, 50, 66.5, 75, 100])}%"

    def size(self, lo: int, hi: int, none_word: str = "auto") -> str:
        r = self.rng.random()
        if r < 0.6:
            return self.px(lo, hi)
        if r < 0.9:
            return self.percent()
        return none_word

    def edge(self, hi: int, allow_auto: bool, allow_negative: bool) -> str:
        r = self.rng.random()
        if allow_auto and r < 0.12:
            return "auto"
        if r < 0.3:
            return f"{self.pick([1, 2, 5, 10, 20])}%"
        lo = -hi if allow_negative and self.chance(0.3) else 0
        return self.px(lo, hi)

    def line(self) -> str:
        r = self.rng.random()
        if r < 0.15:
            return "auto"
        if r < 0.35:
            return f"span {self.rng.randint(1, 3)}"
        return str(self.pick([1, 2, 3, 4, -1, -2, -3]))

    def placement(self) -> str:
        start = self.line()
        if self.chance(0.4):
            end = self.line()
            if not (start.startswith("span") and end.startswith("span")):
                return f"{start} / {end}"
        return start

    def container(self, s: dict, kind: str):
        s["display"] = kind
        if kind == "flex":
            if self.chance(0.6):
                s["flex-direction"] = self.pick(["row", "column", "row-reverse", "column-reverse"])
            if self.chance(0.5):
                s["flex-wrap"] = self.pick(["wrap", "wrap-reverse", "nowrap"])
            if self.chance(0.4):
                s["justify-content"] = self.pick(CONTENT)
        elif kind == "grid":
            mins = ["0", "min-content", "auto"]
            maxs = ["1fr", "max-content", "auto"]
            for axis in ("columns", "rows"):
                if self.chance(0.7):
                    s[f"grid-template-{axis}"] = (f"repeat({self.rng.randint(1, 4)}, minmax({self.pick(mins)}, "
                                                  f"{self.pick(maxs)}))")
            if self.chance(0.3):
                s["justify-content"] = self.pick(CONTENT)
        if self.chance(0.4):
            s["align-items"] = self.pick(ALIGN)
        if self.chance(0.35):
            s["align-content"] = self.pick(CONTENT)
        if kind != "block" and self.chance(0.4):
            gap = lambda: self.px(0, 12) if self.chance(0.8) else self.percent()  # noqa: E731
            s["gap"] = f"{gap()} {gap()}"

    def item(self, s: dict, parent: str, positioned: bool):
        if self.chance(0.35):
            s["width"] = self.size(0, 160)
        if self.chance(0.35):
            s["height"] = self.size(0, 120)
        if self.chance(0.1):
            s["min-width"] = self.size(0, 80)
        if self.chance(0.1):
            s["min-height"] = self.size(0, 80)
        if self.chance(0.1):
            s["max-width"] = self.size(10, 150, "none")
        if self.chance(0.1):
            s["max-height"] = self.size(10, 150, "none")
        if self.chance(0.08):
            s["aspect-ratio"] = self.pick(RATIOS)
        if self.chance(0.25):
            s["margin"] = " ".join(self.edge(10, True, True) for _ in range(4))
        if self.chance(0.25):
            s["padding"] = " ".join(self.edge(8, False, False) for _ in range(4))
        if self.chance(0.15):
            s["border-width"] = " ".join(f"{self.rng.randint(0, 5)}px" for _ in range(4))
            s["border-style"] = "solid"
        if self.chance(0.1):
            s["overflow"] = f"{self.pick(OVERFLOW)} {self.pick(OVERFLOW)}" if self.chance(0.4) else self.pick(OVERFLOW)
        if parent == "flex":
            if self.chance(0.4):
                s["flex-grow"] = str(self.pick([0, 1, 2, 0.5, 0.25]))
            if self.chance(0.3):
                s["flex-shrink"] = str(self.pick([0, 1, 3, 0.5]))
            if self.chance(0.3):
                s["flex-basis"] = self.size(0, 100)
        if parent != "block" and self.chance(0.25):
            s["align-self"] = self.pick(ALIGN)
        if parent == "grid":
            if self.chance(0.4):
                s["grid-row"] = self.placement()
            if self.chance(0.4):
                s["grid-column"] = self.placement()
        absolute = self.chance(0.25 if positioned else 0.08)
        if absolute:
            s["position"] = "absolute"
            for side in ("left", "right", "top", "bottom"):
                if self.chance(0.4):
                    s[side] = self.edge(30, True, True)
        elif positioned:
            s["position"] = "relative"
            for side in ("left", "right", "top", "bottom"):
                if self.chance(0.15):
                    s[side] = self.edge(15, True, True)
        elif self.chance(0.08):
            s[self.pick(["left", "top", "right", "bottom"])] = self.edge(15, False, True)
        if self.chance(0.04):
            s["display"] = "none"

    def tree(self) -> dict:
        count = self.rng.randint(20, 80)
        positioned = self.chance(0.5)
        # The shape first: every box below the root hangs from one of depth < 5, often a recent one
        # (deep chains), else any.
        depth, parent = [0], [-1]
        for i in range(1, count):
            open_ = [k for k in range(max(0, i - 4), i) if depth[k] < 5]
            if not open_ or self.chance(0.5):
                open_ = [k for k in range(i) if depth[k] < 5]
            p = self.pick(open_)
            parent.append(p)
            depth.append(depth[p] + 1)
        nodes = [{"style": {}, "measure": None, "children": []} for _ in range(count)]
        for i in range(1, count):
            nodes[parent[i]]["children"].append(nodes[i])
        kinds = [self.rng.choices(["flex", "block", "grid"], [5, 3, 2])[0] for _ in range(count)]
        for i, node in enumerate(nodes):
            s = node["style"]
            if node["children"] or self.chance(0.2):
                self.container(s, kinds[i])
            if i == 0:
                s["width"] = self.px(100, 500) if self.chance(0.8) else self.percent()
                s["height"] = self.px(80, 400) if self.chance(0.7) else self.pick(["auto", self.percent()])
                if positioned:
                    s["position"] = "relative"
            else:
                self.item(s, kinds[parent[i]], positioned)
            # Only a block leaf stands for text: the browser makes a flex or grid leaf's inline
            # blocks its items.
            if not node["children"] and s.get("display", "block") in ("block", "none") and self.chance(0.35):
                node["measure"] = f"{self.rng.randint(1, 6)},{self.rng.randint(5, 30)},{self.rng.randint(5, 20)}"
        return nodes[0]


def html(tree: dict) -> str:
    """The tree as a fixture fragment (one line)."""
    attrs = ""
    if tree["style"]:
        attrs += ' style="' + "; ".join(f"{k}: {v}" for k, v in tree["style"].items()) + '"'
    if tree.get("measure"):
        attrs += f' data-measure="{tree["measure"]}"'
    return f"<div{attrs}>" + "".join(html(c) for c in tree["children"]) + "</div>"


def count(tree: dict) -> int:
    return 1 + sum(count(c) for c in tree["children"])
