"""Commutation pictures of the triple spectrometer, made and checked with Pillow.

template <path>: a 744 x 382 24-bit template whose segment pixels carry the colour code of the
light paths (dark family 0 and 1, lit), with white and other pixels around them.
expect <template> <E A G P T D> <path>: the state picture for those positions, computed here
from the template with Pillow, independently of the module's code.
"""
import random
import sys

from PIL import Image

W, H = 744, 382


def make_template(path):
    img = Image.new("RGB", (W, H), (255, 255, 255))
    px = img.load()
    rnd = random.Random(7)
    for y in range(H):
        for x in range(W):
            r = rnd.random()
            k = 1 + (x * 7 + y * 3) % 20
            if r < 0.2:  # dark, family 1: BMP bytes (130, 130 + k, 130) are (B, G, R)
                px[x, y] = (130, 130 + k, 130)
            elif r < 0.4:  # dark, family 0
                px[x, y] = (220, 220 + k, 220)
            elif r < 0.5:  # lit, family 0 or 1: bytes (f, k, 255)
                px[x, y] = (255, k, rnd.randint(0, 1))
            elif r < 0.55:
                px[x, y] = (255, k, 2)  # lit code of no family: kept
            elif r < 0.7:
                px[x, y] = (rnd.randint(0, 255), rnd.randint(0, 255), rnd.randint(0, 255))
    img.save(path, "BMP")


def segments(E, A, G, P, T, D):
    lit = [False] * 21
    t = 0 if T == 1 else G

    def on(*s):
        for k in s:
            lit[k] = True

    def off(*s):
        for k in s:
            lit[k] = False

    if E == 1:
        on(1, 6, 18); off(9)
    else:
        on(9, 18); off(1, 2, 5, 6)
    if A == 0:
        if E == 1:
            on(1, 3, 4); off(2)
        else:
            off(3, 4, 5)
    else:
        if E == 1:
            on(1, 2)
        off(3, 4, 5)
    if t != 0 and E != 0:
        on(8, 17); off(7, 10, 14)
    else:
        on(10, 14); off(8, 17)
        lit[7] = E != 0
    if t == 0 or E == 0:
        if P == 0:
            on(12, 14); off(11, 13)
        elif P == 1:
            on(11, 13, 14); off(12)
        if T == 0:
            on(16); off(15, 17)
        elif T == 1:
            on(15, 17); off(16)
    if D == 0:
        on(19); off(20)
    else:
        on(20); off(19)
        if D == 2:
            off(19, 20)
    cut = []
    if T == 2 and (E == 0 or (E == 1 and t == 0)):
        cut += range(15, 21)
    if P == 2 and (E == 0 or (E == 1 and t != 1)):
        cut += range(11, 21)
    if t == 2 and E != 0:
        cut += range(7, 21)
    if A == 2 and E != 0:
        cut += range(2, 21)
    if E == 2:
        cut += range(1, 21)
    off(*cut)
    return lit


def expect(template, positions, path):
    lit = segments(*positions)
    img = Image.open(template).convert("RGB")
    px = img.load()
    for y in range(H):
        for x in range(W):
            r, g, b = px[x, y]  # BMP bytes are (b, g, r)
            b0, b1, b2 = b, g, r
            if 131 <= b1 <= 150:
                k = b1 - 130
                if lit[k]:
                    px[x, y] = (255, k, 1)
            elif 221 <= b1 <= 240:
                k = b1 - 220
                if lit[k]:
                    px[x, y] = (255, k, 0)
            elif b2 == 255 and 1 <= b1 <= 20 and not lit[b1]:
                if b0 == 0:
                    px[x, y] = (220, 220 + b1, 220)
                elif b0 == 1:
                    px[x, y] = (130, 130 + b1, 130)
    img.save(path, "BMP")


if __name__ == "__main__":
    if sys.argv[1] == "template":
        make_template(sys.argv[2])
    else:
        expect(sys.argv[2], [int(v) for v in sys.argv[3:9]], sys.argv[9])
