#!/usr/bin/python3
"""Times scipy.optimize.nnls per spectrum on spectra like those of models_bench.cpp (1024
points; 3, 6 and 10 Gaussian models; non-negative mixtures with noise): the reference of the
factor-model scoring's speed."""
import time

import numpy as np
from scipy.optimize import nnls

LENGTH, SPECTRA = 1024, 64
rng = np.random.default_rng(9)
k = np.arange(LENGTH)
for h in (3, 6, 10):
    c = (np.arange(h) + 0.5) * LENGTH / h
    w = 0.6 * LENGTH / h
    models = np.exp(-(((k[None, :] - c[:, None]) / w) ** 2)).astype(np.float32)
    coef = np.maximum(0, rng.uniform(-0.5, 3.0, (SPECTRA, h)))
    spectra = (coef @ models + rng.uniform(-0.05, 0.05, (SPECTRA, LENGTH))).astype(np.float32)
    a = models.T.astype(float)
    runs = 5
    t0 = time.perf_counter()
    for _ in range(runs):
        for y in spectra:
            nnls(a, y.astype(float))
    t = (time.perf_counter() - t0) / (runs * SPECTRA)
    print(f"scipy.optimize.nnls H={h}: {t * 1e6:.1f} us per spectrum")
