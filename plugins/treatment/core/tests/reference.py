#!/usr/bin/python3
"""Reference computations of the treatment tests, with numpy and scipy.

  reference.py smooth WIDTH FILE   values -> smoothed values, then sigma
  reference.py polyfit DEGREE FILE  first last, x y pairs -> coefficients in u, lowest first
  reference.py fit FILE             a band fit with scipy.optimize.least_squares -> values, chi2
  reference.py nnls H FILE          H model rows, then spectra (n values a line) -> per spectrum
                                    the scipy.optimize.nnls scores and the residual sum of squares
  reference.py lstsq H FILE         the same with free signs (numpy.linalg.lstsq)
  reference.py bands FILE           "first last baseline" lines (one per band), then spectra
                                    -> per spectrum the band means, band after band
  reference.py combine FILE         windows "axis: a b c" / "values: u v w" lines, "adjust 0|1"
                                    -> the joined axis, then the blended values
"""
import sys

import numpy as np


def smooth(width, values):
    n = len(values)
    h = 2 * width
    peak = (8 * width) // 3
    out = np.zeros(n)
    resid = []
    for i in range(n):
        s = max(0, i - h)
        e = min(n - 1, i + h)
        win = values[s:e + 1]
        left = i - s
        rounds = min(width, len(win) // 3)
        order = np.argsort(win, kind="stable")
        dropped = set(order[:rounds]) | set(order[len(win) - rounds:]) if rounds else set()
        keep = np.array([t for t in range(len(win)) if t not in dropped])
        w = peak - np.abs(keep - left)
        out[i] = np.dot(w, win[keep]) / w.sum() if w.sum() > 0 else 0.0
        if left not in dropped:
            resid.append(values[i] - out[i])
    sigma = np.sqrt(np.mean(np.square(resid))) if resid else np.sqrt(np.mean(np.square(values - out)))
    return out, sigma


def bands(kinds, params, x, first, last, nbase):
    # The built-in bands count within 11.5 widths of their centre (at least 11.5 axis steps).
    y = np.zeros_like(x)
    wmin = max(abs(x[1] - x[0]), abs(x[-1] - x[-2]))
    k = 0
    for kind in kinds:
        p, w, a = params[k:k + 3]
        k += 3
        t = (x - p) / w
        inside = np.abs(x - p) <= 11.5 * max(abs(w), wmin)
        if kind == "G":
            y += np.where(inside, a * np.exp(-4 * np.log(2) * t * t), 0.0)
        else:
            y += np.where(inside, a / (1 + 4 * t * t), 0.0)
    u = (x - first) / (last - first)
    for j in range(nbase):
        y += params[k + j] * u ** j
    return y


def combine(text):
    # An independent model of the joined axis and the centre-distance blend: windows are taken
    # by their lower ends; each adds its axis values above the joined end; the blend weights a
    # window's point j of n by max(1, n//2 - |j - n//2|) / (n/2), and with adjust shifts a window
    # by the mean difference to what is blended before it over their common points.
    axes, values, adjust = [], [], False
    for line in text.split("\n"):
        key, _, rest = line.partition(":")
        if key == "axis":
            axes.append(np.array([float(v) for v in rest.split()], dtype=np.float32))
        elif key == "values":
            values.append(np.array([float(v) for v in rest.split()], dtype=np.float32))
        elif key == "adjust":
            adjust = rest.strip() == "1"
    joined, end = [], None
    for k in sorted(range(len(axes)), key=lambda k: (axes[k].min(), k)):
        a = axes[k]
        new = a[a > end] if end is not None else a
        if end is not None and a.max() <= end:
            continue
        joined.extend(new.tolist())
        end = a.max()
    joined = np.sort(np.array(joined, dtype=np.float32))
    total = np.zeros(len(joined))
    weight = np.zeros(len(joined))
    for a, v in zip(axes, values):
        n = len(v)
        h = n // 2
        inside = [(j, int(np.argmin(np.abs(a - x)))) for j, x in enumerate(joined) if a.min() <= x <= a.max()]
        offset = 0.0
        if adjust:
            common = [(j, jo) for j, jo in inside if weight[j] != 0]
            if common:
                offset = np.mean([total[j] / weight[j] - v[jo] for j, jo in common])
        for j, jo in inside:
            f = max(1, h - abs(jo - h)) / (n * 0.5)
            weight[j] += f
            total[j] += (offset + v[jo]) * f
    out = np.where(weight != 0, total / np.where(weight != 0, weight, 1), 0)
    print(" ".join(repr(float(v)) for v in joined))
    print(" ".join(repr(float(v)) for v in out))


def main():
    mode = sys.argv[1]
    if mode == "smooth":
        values = np.loadtxt(sys.argv[3], ndmin=1)
        out, sigma = smooth(int(sys.argv[2]), values)
        print(" ".join(repr(float(v)) for v in out), repr(float(sigma)))
    elif mode == "polyfit":
        with open(sys.argv[3]) as f:
            data = np.array([float(v) for v in f.read().split()])
        first, last = data[0], data[1]
        xy = data[2:].reshape(-1, 2)
        u = (xy[:, 0] - first) / (last - first)
        c = np.polyfit(u, xy[:, 1], int(sys.argv[2]))[::-1]
        print(" ".join(repr(float(v)) for v in c))
    elif mode == "fit":
        from scipy.optimize import least_squares
        with open(sys.argv[2]) as f:
            kinds = f.readline().split()
            first, last, nbase = (float(v) for v in f.readline().split())
            start = np.array([float(v) for v in f.readline().split()])
            lower = np.array([float(v) for v in f.readline().split()])
            upper = np.array([float(v) for v in f.readline().split()])
            xy = np.loadtxt(f, ndmin=2)
        x, y = xy[:, 0], xy[:, 1]
        nb = int(nbase)
        r = least_squares(lambda p: bands(kinds, p, x, first, last, nb) - y, start, bounds=(lower, upper),
                          method="trf", xtol=1e-15, ftol=1e-15, gtol=1e-15, max_nfev=10000)
        chi2 = float(np.sum(np.square(r.fun)))
        print(" ".join(repr(float(v)) for v in r.x), repr(chi2))
    elif mode == "scores":
        from scipy.optimize import nnls
        out = []
        with open(sys.argv[2]) as f:
            blocks = f.read().split("case ")[1:]
        for block in blocks:
            lines = block.strip().split("\n")
            h, how = int(lines[0].split()[0]), lines[0].split()[1]
            rows = np.array([[float(v) for v in l.split()] for l in lines[1:] if l.strip()])
            m, spectra = rows[:h], rows[h:]
            for y in spectra:
                if how == "nnls":
                    sc, _ = nnls(m.T, y)
                else:
                    sc = np.linalg.lstsq(m.T, y, rcond=None)[0]
                out.extend(sc)
                out.append(float(np.sum(np.square(y - m.T @ sc))))
        print(" ".join(repr(float(v)) for v in out))
    elif mode == "bands":
        with open(sys.argv[2]) as f:
            lines = [l.split() for l in f if l.strip()]
        ranges = [(int(a), int(b), int(c)) for a, b, c in (l for l in lines if len(l) == 3)]
        spectra = np.array([[float(v) for v in l] for l in lines if len(l) != 3], dtype=np.float32)
        out = []
        for y in spectra:
            for a, b, base in ranges:
                b = min(b, len(y) - 1)
                if a > b:
                    out.append(0.0)
                    continue
                m = float(np.mean(y[a:b + 1].astype(np.float64)))
                if base:
                    m -= (float(y[a]) + float(y[b])) / 2
                out.append(m)
        print(" ".join(repr(v) for v in out))
    elif mode == "combine":
        with open(sys.argv[2]) as f:
            blocks = f.read().split("case\n")[1:]
        for block in blocks:
            combine(block)


main()
