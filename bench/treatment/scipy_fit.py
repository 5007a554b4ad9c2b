#!/usr/bin/python3
"""Times scipy.optimize.least_squares (trf and lm) on the spectrum and start of fit_bench.cpp
(five Lorentz bands on 1024 points): the reference of the band fit's speed and chi2."""
import time

import numpy as np
from scipy.optimize import least_squares

TRUTH = [(150, 9, 400), (300, 14, 250), (480, 7, 600), (620, 20, 180), (850, 11, 320)]
START = [(153, 11, 350), (296, 12, 280), (482, 8, 550), (625, 17, 200), (846, 13, 300)]
x = np.arange(1024, dtype=float)


def model(params, window=True):
    # The system counts a built-in band within 11.5 widths (at least 11.5 axis steps) of its centre.
    y = np.zeros_like(x)
    for p, w, a in params.reshape(-1, 3):
        t = (x - p) / w
        inside = np.abs(x - p) <= 11.5 * max(abs(w), 1.0) if window else True
        y += np.where(inside, a / (1 + 4 * t * t), 0.0)
    return y


y = 2.0 * np.sin(0.37 * x) * np.cos(0.011 * x * x) + model(np.array(TRUTH, dtype=float).ravel(), False)
y = y.astype(np.float32).astype(float)
start = np.array(START, dtype=float).ravel()
for method in ("trf", "lm"):
    runs = 20
    t0 = time.perf_counter()
    for _ in range(runs):
        r = least_squares(lambda p: model(p) - y, start, method=method)
    ms = (time.perf_counter() - t0) / runs * 1e3
    print(f"{method}: {ms:.2f} ms per fit, chi2 {np.sum(r.fun ** 2):.6g}, nfev {r.nfev}")
