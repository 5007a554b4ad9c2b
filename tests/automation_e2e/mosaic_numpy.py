"""The video mosaic recomputed with numpy from the camera frames it was built from.

Arguments: frames mosaic tif nx ny width height max_x max_y overlap_x overlap_y
  frames  the tiles' camera frames in the order taken (row by row), each 3 planes of
          height x width bytes (plane, row, column)
  mosaic  the mosaic's planes as the program holds them (3 planes of its rows and columns)
  tif     the mosaic saved as ".tif"
  the rest: the grid, the camera frame's size and SetExtendedVideo's sizes and overlaps.

The geometry follows SetExtendedVideo: the mosaic in camera pixels, the reduction ratios rounded
up, then tiles and mosaic in reduced pixels. Each frame is reduced (the mean of ratio_y x ratio_x
pixels as a 32-bit float, truncated), its bands towards a neighbour are faded (32-bit float
weights, rising 0, 0, 1/n, ... towards the left and top neighbours, falling 1, 1, 1 - 1/n, ...
towards the right and bottom ones, truncated) and it is added into the mosaic with 8-bit
saturation, what lies past the mosaic's right or bottom edge dropped.

Prints the geometry, how many frames differ from all others, and how many values of the
program's mosaic and of the ".tif" (read by PIL; red, green, blue = planes 2, 1, 0; the row
padded to an even width with black) differ from numpy's.
"""
import math
import sys

import numpy as np
from PIL import Image


def main(argv):
    frames_path, mosaic_path, tif_path = argv[1:4]
    nx, ny, width, height, max_x, max_y, overlap_x, overlap_y = (int(v) for v in argv[4:12])
    full_x = width * nx - (nx - 1) * overlap_x
    full_y = height * ny - (ny - 1) * overlap_y
    ratio_x, ratio_y = math.ceil(full_x / max_x), math.ceil(full_y / max_y)
    tw, th = width // ratio_x, height // ratio_y
    mw, mh = full_x // ratio_x, full_y // ratio_y
    ov_x, ov_y = overlap_x // ratio_x, overlap_y // ratio_y
    print(f"ratios {ratio_x} {ratio_y} tiles {tw} x {th} overlaps {ov_x} {ov_y} mosaic {mw} x {mh}")

    frames = np.fromfile(frames_path, dtype=np.uint8).reshape(nx * ny, 3, height, width)
    count = len(frames)
    distinct = sum(
        1 for i in range(count) if all(j == i or not np.array_equal(frames[i], frames[j]) for j in range(count))
    )
    print(f"frames {len(frames)} different {distinct}")

    def rising(k, n):
        return np.float32(0) if k == 0 else np.float32(k - 1) / np.float32(n)

    def falling(k, n):
        return np.float32(1) if k == 0 else np.float32(1) - np.float32(k - 1) / np.float32(n)

    mosaic = np.zeros((3, mh, mw), dtype=np.int32)
    for index, frame in enumerate(frames):
        column, row = index % nx, index // nx
        # Reduction: frame pixels outside the frame count as 0.
        padded = np.zeros((3, th * ratio_y, tw * ratio_x), dtype=np.float32)
        rows, cols = min(height, th * ratio_y), min(width, tw * ratio_x)
        padded[:, :rows, :cols] = frame[:, :rows, :cols]
        sums = padded.reshape(3, th, ratio_y, tw, ratio_x).sum(axis=(2, 4), dtype=np.float32)
        tile = np.trunc(np.minimum(np.float32(255), sums / np.float32(ratio_x * ratio_y)))
        # Fading the bands towards the neighbours.
        wx, wy = np.ones(tw, dtype=np.float32), np.ones(th, dtype=np.float32)
        for k in range(min(ov_x, tw)):
            if column > 0:
                wx[k] *= rising(k, ov_x)
            if column + 1 < nx:
                wx[tw - min(ov_x, tw) + k] *= falling(k, ov_x)
        for k in range(min(ov_y, th)):
            if row > 0:
                wy[k] *= rising(k, ov_y)
            if row + 1 < ny:
                wy[th - min(ov_y, th) + k] *= falling(k, ov_y)
        faded = np.trunc((tile * wx[np.newaxis, np.newaxis, :]) * wy[np.newaxis, :, np.newaxis])
        faded = faded.astype(np.int32)
        # Adding, saturated, clipped at the right and bottom edges.
        x0, y0 = (tw - ov_x) * column, (th - ov_y) * row
        w, h = max(0, min(tw, mw - x0)), max(0, min(th, mh - y0))
        part = mosaic[:, y0 : y0 + h, x0 : x0 + w]
        mosaic[:, y0 : y0 + h, x0 : x0 + w] = np.minimum(255, part + faded[:, :h, :w])
    expected = mosaic.astype(np.uint8)

    program = np.fromfile(mosaic_path, dtype=np.uint8).reshape(3, mh, mw)
    print(f"mosaic differs at {int(np.count_nonzero(program != expected))} values")

    image = Image.open(tif_path)
    pixels = np.asarray(image.convert("RGB"))
    bands = np.stack([pixels[:, :mw, 2], pixels[:, :mw, 1], pixels[:, :mw, 0]])
    print(
        f"tif {image.size[0]} x {image.size[1]} {image.mode} differs at "
        f"{int(np.count_nonzero(bands != expected))} values, padding {int(pixels[:, mw:, :].sum())}"
    )


if __name__ == "__main__":
    main(sys.argv)
