#!/usr/bin/python3
"""The references of scale_bench.cpp at one size: scipy's median filter (the nearest routine to
the trimmed window of the spike removal: 9 points, three passes) and the automatic baseline's
loop written with numpy's polynomial fit (fit, drop the points clearly above, fit again).
Usage: scale_ref.py <spike|baseline> <points> <turns>; prints "<what> <seconds>", the best of
`turns` runs."""
import sys
import time

import numpy as np
from scipy import ndimage


def spectrum(n):
    rng = np.random.default_rng(5)
    i = np.arange(n, dtype=float)
    u = i / (n - 1)
    y = 2000 + 800 * u - 600 * u * u + rng.normal(0, 3, n)
    for c in np.linspace(0.1, 0.9, 9):
        y += 500 * np.exp(-(((u - c) * n / 30.0) ** 2))
    y[50::97] += 5000
    return i, y


def spike(y):
    for _ in range(3):
        y = ndimage.median_filter(y, size=9, mode="nearest")
    return y


def baseline(x, y, ncoef):
    u = (x - x[0]) / (x[-1] - x[0])
    idx = np.arange(len(y))
    threshold = (y.max() - y.min()) * 1e-4
    for _ in range(10000):
        c = np.polynomial.polynomial.polyfit(u[idx], y[idx], ncoef - 1)
        p = np.polynomial.polynomial.polyval(u[idx], c)
        r = p - y[idx]
        sigma = np.sqrt(np.mean(r * r))
        drop = (np.abs(r) > sigma) & (p < y[idx])
        idx = idx[~drop]
        if len(idx) < 2 or sigma < threshold or not drop.any():
            break
    return y - np.polynomial.polynomial.polyval(u, c)


def best(f, turns):
    t = 1e300
    for _ in range(turns):
        t0 = time.perf_counter()
        f()
        t = min(t, time.perf_counter() - t0)
    return t


what, n, turns = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
x, y = spectrum(n)
if what == "spike":
    print("spike", best(lambda: spike(y.copy()), turns))
else:
    print("baseline", best(lambda: baseline(x, y, 3), turns))
