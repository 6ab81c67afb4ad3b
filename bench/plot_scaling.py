#!/usr/bin/python3
"""Draws the encoder's scaling from lzss_bench's JSON output: megabytes per
second of a whole Quarrin run against the processors it may use, one line per
sample, gzip -6 on the same sample as a dashed line of the same colour and
pigz -6 on all processors as a dotted one.
Each point is the fastest repetition, as the benchmark's own ratios are.

    lzss_bench --benchmark_filter='^(Run|Gzip6|Pigz6)/' --benchmark_repetitions=3 \\
        --benchmark_out=scaling.json --benchmark_out_format=json
    bench/plot_scaling.py docs/scaling.png scaling.json [more.json ...]

(several files: the runs of each, as if from one run, for a rerun of a few)

Needs Debian's matplotlib (apt-get install python3-matplotlib), hence
Debian's python3 in the first line.
"""
import json
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt

BYTES_PER_MB = 1e6
REAL_TIME_SUFFIX = "/real_time"  # the benchmarks measure wall-clock time
SAMPLES = ["text-64MB", "text-8MB", "exe-8MB", "library-12MB"]


def fastest_rates(benchmarks):
    """The best bytes per second of each iteration benchmark, by name."""
    best = {}
    for run in benchmarks:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        name = run["run_name"].removesuffix(REAL_TIME_SUFFIX)
        best[name] = max(best.get(name, 0), run["bytes_per_second"])
    return best


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: plot_scaling.py OUT.png BENCHMARK.json...")
    benchmarks = []
    for path in sys.argv[2:]:
        with open(path) as source:
            benchmarks += json.load(source)["benchmarks"]
    rates = fastest_rates(benchmarks)
    runs = defaultdict(dict)  # sample -> processors -> MB/s
    for name, rate in rates.items():
        parts = name.split("/")
        if parts[0] == "Run" and len(parts) == 3:
            runs[parts[1]][int(parts[2].split(":")[1])] = rate / BYTES_PER_MB
    figure, axes = plt.subplots(figsize=(8, 5))
    for index, sample in enumerate(s for s in SAMPLES if s in runs):
        colour = f"C{index}"
        processors = sorted(runs[sample])
        axes.plot(processors, [runs[sample][p] for p in processors], marker="o", color=colour, label=sample)
        for program, style in (("Gzip6", "--"), ("Pigz6", ":")):
            rate = rates.get(f"{program}/{sample}")
            if rate:
                axes.axhline(rate / BYTES_PER_MB, color=colour, linestyle=style, linewidth=1,
                             label=f"{program[:-1].lower()} -6, {sample}")
    axes.set_xlabel("processors (whole runs, bound with sched_setaffinity)")
    axes.set_ylabel("MB/s")
    axes.set_title("Quarrin -1 on one large file")
    axes.set_ylim(bottom=0)
    axes.grid(True, alpha=0.3)
    axes.legend(fontsize="small", ncol=2)
    figure.tight_layout()
    figure.savefig(sys.argv[1], dpi=100)


if __name__ == "__main__":
    main()
