"""Reference fit for the optimizer test: scipy.optimize.least_squares on the same data.

Input file: first line n; n lines "x y"; then lines "start", "lower", "upper" with 7 values
each for (p1, w1, a1, p2, w2, a2, c) of Gauss(p1, w1, a1) + Loren(p2, w2, a2) + c.
Prints the fitted values on one line.
"""
import sys

import numpy as np
from scipy.optimize import least_squares

K = 4.0 * np.log(2.0)


def parts(q, x):
    p1, w1, a1, p2, w2, a2, c = q
    t1 = (x - p1) / w1
    g = np.exp(-K * t1 * t1)
    t2 = (x - p2) / w2
    l = 1.0 / (1.0 + 4.0 * t2 * t2)
    return t1, g, t2, l


def model(q, x):
    _, g, _, l = parts(q, x)
    return q[2] * g + q[5] * l + q[6]


def jac(q, x, y):
    p1, w1, a1, p2, w2, a2, c = q
    t1, g, t2, l = parts(q, x)
    J = np.empty((x.size, 7))
    J[:, 0] = a1 * g * 2 * K * t1 / w1
    J[:, 1] = a1 * g * 2 * K * t1 * t1 / w1
    J[:, 2] = g
    J[:, 3] = a2 * l * l * 8 * t2 / w2
    J[:, 4] = a2 * l * l * 8 * t2 * t2 / w2
    J[:, 5] = l
    J[:, 6] = 1.0
    return -J


def main():
    with open(sys.argv[1]) as f:
        n = int(f.readline())
        xy = np.array([[float(v) for v in f.readline().split()] for _ in range(n)])
        start = np.array([float(v) for v in f.readline().split()])
        lower = np.array([float(v) for v in f.readline().split()])
        upper = np.array([float(v) for v in f.readline().split()])
    x, y = xy[:, 0], xy[:, 1]
    r = least_squares(lambda q: y - model(q, x), start, jac=lambda q: jac(q, x, y),
                      bounds=(lower, upper), method="trf", x_scale="jac",
                      ftol=1e-15, xtol=1e-15, gtol=1e-15, max_nfev=20000)
    print(" ".join(repr(float(v)) for v in r.x))


if __name__ == "__main__":
    main()
