#!/usr/bin/env python3
"""Times a Google Benchmark and its peer in alternating pairs, as bench/RESULTS.md quotes them.

usage: bench/pairs.py PROGRAM N BENCHMARK [PEER] [--figure FIGURE]... [-- ARGUMENT...]

Runs N pairs in one sitting: BENCHMARK and PEER, each a regular expression that must select one
benchmark of PROGRAM, each run in a process of its own with --benchmark_format=json, the order
swapped every other pair so that neither always runs on the machine the other left. Without
PEER, N runs of BENCHMARK alone. The ARGUMENTs after -- go to every run.

A FIGURE is real_time, cpu_time (the default; the benchmark thread's processor time), a counter
of the benchmark (cpu_ms, ...), or A/B, two of these divided run by run (one run's counters
against each other, such as a share hidden against the share shown). Printed for each: the
median and the quartiles of the benchmark's figure, of the peer's, and of the ratio of the two
taken pair by pair, with the hours (UTC) and the 1-minute load average of the sitting. Each pair
is printed as it ends, on standard error.
"""

import datetime
import json
import math
import os
import statistics
import subprocess
import sys


def spread(values):
    """Median and quartiles (the inclusive method: linear between the sorted values)."""
    if len(values) == 1:
        return values[0], values[0], values[0]
    lower, median, upper = statistics.quantiles(values, n=4, method="inclusive")
    return median, lower, upper


def number(value):
    """Four significant digits, without an exponent between 0.001 and a billion."""
    if value == 0 or not 1e-3 <= abs(value) < 1e9:
        return f"{value:.4g}"
    return f"{value:.{max(0, 3 - math.floor(math.log10(abs(value))))}f}"


def parse(arguments):
    usage = __doc__.split("\n\n")[1]
    passed = []
    if "--" in arguments:
        cut = arguments.index("--")
        arguments, passed = arguments[:cut], arguments[cut + 1 :]
    figures, names = [], []
    i = 0
    while i < len(arguments):
        if arguments[i] == "--figure" and i + 1 < len(arguments):
            figures.append(arguments[i + 1])
            i += 2
        elif arguments[i].startswith("-"):
            sys.exit(f"pairs: unknown option {arguments[i]}\n{usage}")
        else:
            names.append(arguments[i])
            i += 1
    if len(names) not in (3, 4) or not names[1].isdigit() or int(names[1]) < 1:
        sys.exit(usage)
    program, count, benchmark = names[0], int(names[1]), names[2]
    peer = names[3] if len(names) == 4 else None
    return program, count, benchmark, peer, figures or ["cpu_time"], passed


def run_once(program, pattern, passed):
    """The one benchmark the pattern selects, as Google Benchmark reports it in JSON."""
    command = [program, f"--benchmark_filter={pattern}", "--benchmark_format=json", *passed]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"pairs: {' '.join(command)} ended with status {done.returncode}:\n{done.stderr}")
    try:
        reported = json.loads(done.stdout)["benchmarks"]
    except (ValueError, KeyError):
        sys.exit(f"pairs: {' '.join(command)} printed no benchmarks:\n{done.stderr}")
    runs = [b for b in reported if b.get("run_type", "iteration") == "iteration"]
    if len(runs) != 1:
        named = ", ".join(b["name"] for b in runs) or "none"
        sys.exit(f"pairs: {pattern!r} selects {len(runs)} benchmarks of {program} ({named}): it must select one")
    if runs[0].get("error_occurred"):
        sys.exit(f"pairs: {runs[0]['name']}: {runs[0].get('error_message', 'failed')}")
    return runs[0]


def value(run, figure):
    if "/" in figure:
        numerator, denominator = figure.split("/", 1)
        return value(run, numerator) / value(run, denominator)
    if figure not in run:
        sys.exit(f"pairs: {run['name']} has no figure {figure!r}")
    return float(run[figure])


def heading(run, figure):
    if figure in ("real_time", "cpu_time"):
        return f"{figure} ({run.get('time_unit', 'ns')})"
    return figure


def load():
    return os.getloadavg()[0]


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc)


def main():
    program, count, benchmark, peer, figures, passed = parse(sys.argv[1:])
    start, loads = utc_now(), [load()]
    ours, theirs = [], []
    for i in range(count):
        if peer is None:
            ours.append(run_once(program, benchmark, passed))
        elif i % 2 == 0:
            ours.append(run_once(program, benchmark, passed))
            theirs.append(run_once(program, peer, passed))
        else:
            theirs.append(run_once(program, peer, passed))
            ours.append(run_once(program, benchmark, passed))
        loads.append(load())
        shown = []
        for figure in figures:
            mine = value(ours[-1], figure)
            if peer is None:
                shown.append(f"{figure} {number(mine)}")
            else:
                other = value(theirs[-1], figure)
                shown.append(f"{figure} {number(mine)} / {number(other)} = {mine / other:.3f}x")
        print(f"{'pair' if peer else 'run'} {i + 1}/{count}: {', '.join(shown)} (load {loads[-1]:.1f})", file=sys.stderr)

    end = utc_now()
    hours = f"{start:%Y-%m-%d %H:%M} to {end:%H:%M} UTC"
    plural = "" if count == 1 else "s"
    what = f"{count} alternating pair{plural}" if peer else f"{count} run{plural}"
    print(f"{os.path.basename(program)}, {what}, {hours}, load {min(loads):.1f} to {max(loads):.1f}")
    print(f"  benchmark: {ours[0]['name']}")
    if peer:
        print(f"  peer:      {theirs[0]['name']}")
    for figure in figures:
        print(f"{heading(ours[0], figure)}: median (quartiles)")
        rows = [("benchmark", [value(r, figure) for r in ours], "")]
        if peer:
            rows.append(("peer", [value(r, figure) for r in theirs], ""))
            rows.append(("ratio", [a / b for a, b in zip(rows[0][1], rows[1][1])], "x"))
        for name, values, suffix in rows:
            median, lower, upper = spread(values)
            print(f"  {name:<10} {number(median)}{suffix} ({number(lower)}{suffix} to {number(upper)}{suffix})")


if __name__ == "__main__":
    main()
