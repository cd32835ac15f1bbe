#!/usr/bin/env python3
"""Draws refresh time against file size from refresh_bench's JSON output, as an SVG.

    refresh_bench --benchmark_out=refresh.json --benchmark_out_format=json
    python3 bench/plot_refresh.py refresh.json docs/refresh-time.svg

Plots the medians of BM_Refresh (with the file's size from its file_KB counter), BM_IoFloor and
BM_ReadFile for each section count. Uses nothing beyond the standard library.
"""
import json
import sys

SERIES = [  # benchmark, label, colour
    ("BM_Refresh", "UpdateDeviceInfo (decrypt, parse, build the table)", "#c0392b"),
    ("BM_IoFloor", "I/O floor (read in 4 KB chunks, write a temporary file, read it back, remove it)", "#2471a3"),
    ("BM_ReadFile", "bare read of DeviceInfo in 4 KB chunks", "#7f8c8d"),
]


def medians(data):
    """{(benchmark, sections): microseconds} and {sections: file KB} from the aggregates."""
    times, sizes = {}, {}
    for bench in data["benchmarks"]:
        if bench.get("aggregate_name") != "median":
            continue
        parts = bench["run_name"].split("/")
        name, sections = parts[0], int(parts[1])
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[bench["time_unit"]]
        times[(name, sections)] = bench["real_time"] * scale
        if "file_KB" in bench:
            sizes[sections] = bench["file_KB"]
    return times, sizes


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: plot_refresh.py RESULTS.json OUTPUT.svg")
    with open(sys.argv[1]) as f:
        data = json.load(f)
    times, sizes = medians(data)
    counts = sorted(sizes)
    if not counts:
        sys.exit("plot_refresh.py: no BM_Refresh medians with file_KB in " + sys.argv[1])

    width, height = 760, 470
    left, right, top, bottom = 70, 20, 40, 150
    x_max = max(sizes.values()) * 1.05
    plotted = [times[(name, n)] for name, _, _ in SERIES for n in counts if (name, n) in times]
    y_max = max(plotted) * 1.15
    def px(kb):
        return left + (width - left - right) * kb / x_max
    def py(us):
        return height - bottom - (height - top - bottom) * us / y_max

    out = []
    out.append('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
               'font-family="sans-serif" font-size="12">' % (width, height))
    out.append('<rect width="100%" height="100%" fill="white"/>')
    title = "Refresh time against DeviceInfo size (medians, %s)" % data["context"].get("date", "")[:10]
    out.append('<text x="%d" y="22" font-size="14">%s</text>' % (left, title))
    # Axes, ticks and grid.
    x0, y0 = px(0), py(0)
    out.append('<line x1="%g" y1="%g" x2="%g" y2="%g" stroke="black"/>' % (x0, y0, px(x_max), y0))
    out.append('<line x1="%g" y1="%g" x2="%g" y2="%g" stroke="black"/>' % (x0, y0, x0, py(y_max)))
    step_kb = 25 if x_max <= 250 else 50
    kb = 0
    while kb <= x_max:
        out.append('<line x1="%g" y1="%g" x2="%g" y2="%g" stroke="black"/>' % (px(kb), y0, px(kb), y0 + 4))
        out.append('<text x="%g" y="%g" text-anchor="middle">%d</text>' % (px(kb), y0 + 17, kb))
        kb += step_kb
    step_us = 50 if y_max <= 500 else (100 if y_max <= 1000 else 250)
    us = 0
    while us <= y_max:
        out.append('<line x1="%g" y1="%g" x2="%g" y2="%g" stroke="#dddddd"/>' % (x0, py(us), px(x_max), py(us)))
        out.append('<text x="%g" y="%g" text-anchor="end">%d</text>' % (x0 - 6, py(us) + 4, us))
        us += step_us
    out.append('<text x="%g" y="%g" text-anchor="middle">DeviceInfo size (KB)</text>'
               % ((x0 + px(x_max)) / 2, y0 + 36))
    out.append('<text transform="translate(18,%g) rotate(-90)" text-anchor="middle">time per call (us)</text>'
               % ((y0 + py(y_max)) / 2))
    # One line with its points per series.
    for i, (name, label, colour) in enumerate(SERIES):
        points = [(sizes[n], times[(name, n)]) for n in counts if (name, n) in times]
        if not points:
            continue
        path = " ".join("%g,%g" % (px(x), py(y)) for x, y in points)
        out.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="2"/>' % (path, colour))
        for x, y in points:
            out.append('<circle cx="%g" cy="%g" r="3.5" fill="%s"/>' % (px(x), py(y), colour))
            # Above the point when no other series lies just above it, else below.
            others = [times[(o, n)] for o, _, _ in SERIES for n in counts
                      if o != name and (o, n) in times and sizes[n] == x]
            near = [t for t in others if abs(t - y) < y_max * 0.05]
            dy = -7 if all(y >= t for t in near) else 16
            out.append('<text x="%g" y="%g" fill="%s" font-size="11">%.0f</text>'
                       % (px(x) + 6, py(y) + dy, colour, y))
        ly = y0 + 60 + 20 * i
        out.append('<line x1="%d" y1="%g" x2="%d" y2="%g" stroke="%s" stroke-width="2"/>'
                   % (left, ly, left + 24, ly, colour))
        out.append('<text x="%d" y="%g">%s</text>' % (left + 32, ly + 4, label))
    out.append('</svg>')
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
