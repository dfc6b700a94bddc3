"""Batch speed-up per worker: 64 map sheets of 4096 x 4096 through
quantize -> segment (mask) -> clean-binary -> deburr on a LocalCluster
of 1, 2, 4 and 8 worker processes (one thread each).

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_batch.py [--sheets 64] [--side 4096]

Each repetition runs every worker count once, in a shuffled order, on
clusters started beforehand (start-up is not timed); the figures are the
medians of the repetitions with their spread, and the speed-up over one
worker.
"""

import argparse
import json
import os
import random
import statistics
import sys
import tempfile
import time

import numpy as np

import rvprep
from rvprep import batch


def sheet(side, seed):
    """A scanned-map-like sheet: paper and a few inks in blocks, with noise."""
    rng = np.random.default_rng(seed)
    inks = np.array([[235, 230, 215], [35, 35, 40], [200, 40, 40], [40, 90, 190], [60, 150, 70]], np.int16)
    blocks = rng.choice(len(inks), size=(side // 8 + 1, side // 8 + 1), p=[0.7, 0.1, 0.05, 0.1, 0.05])
    which = np.kron(blocks, np.ones((8, 8), np.int64))[:side, :side]
    rgb = inks[which] + rng.integers(-5, 6, (side, side, 3), dtype=np.int16)
    return np.ascontiguousarray(np.clip(rgb, 0, 255).astype(np.uint8).transpose(2, 0, 1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sheets", type=int, default=64)
    parser.add_argument("--side", type=int, default=4096)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--dir", default=None)
    o = parser.parse_args()
    from distributed import Client, LocalCluster
    counts = [int(w) for w in o.workers.split(",")]
    root = o.dir or tempfile.mkdtemp(prefix="rvprep-bench-")
    inputs = []
    for k in range(o.sheets):
        path = os.path.join(root, "sheet%03d.tif" % k)
        if not os.path.exists(path):
            rvprep.from_array(sheet(o.side, k)).save(path)
        inputs.append(path)
    rvprep.Template([rvprep.Layer("blue", [rvprep.Condition("hsv", 0, (200, 260))])]).save(os.path.join(root, "ink.tem"))
    pipeline = {"steps": [{"op": "quantize", "bits": 8}, {"op": "segment", "template": "ink.tem", "layer": 0, "mask": True},
                          {"op": "clean-binary"}, {"op": "deburr"}]}
    clusters = {n: LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=":0",
                                silence_logs=50) for n in counts}
    clients = {n: Client(c) for n, c in clusters.items()}
    times = {n: [] for n in counts}
    try:
        for rep in range(o.repetitions):
            order = counts[:]
            random.Random(rep).shuffle(order)
            for n in order:
                out = os.path.join(root, "out%d" % n)
                t0 = time.perf_counter()
                results = batch.run(inputs, pipeline, out, base=root, force=True, quiet=True, client=clients[n])
                times[n].append(time.perf_counter() - t0)
                assert all(r["status"] == "done" for r in results), results
                print("repetition %d, %d worker(s): %.2f s" % (rep + 1, n, times[n][-1]), file=sys.stderr)
    finally:
        for c in clients.values():
            c.close()
        for c in clusters.values():
            c.close()
    base = statistics.median(times[counts[0]])
    rows = []
    for n in counts:
        med = statistics.median(times[n])
        rows.append({"workers": n, "median_s": med, "min_s": min(times[n]), "max_s": max(times[n]),
                     "sheets_per_s": o.sheets / med, "speed_up": base / med, "per_worker": base / med / n})
    print("%7s  %9s  %17s  %9s  %8s  %10s" % ("workers", "median s", "spread (min-max)", "sheets/s", "speed-up",
                                              "per worker"))
    for r in rows:
        print("%7d  %9.2f  %8.2f-%-8.2f  %9.2f  %8.2f  %10.2f" % (r["workers"], r["median_s"], r["min_s"], r["max_s"],
                                                            r["sheets_per_s"], r["speed_up"], r["per_worker"]))
    print(json.dumps(rows))


if __name__ == "__main__":
    main()
