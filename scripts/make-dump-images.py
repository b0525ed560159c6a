#!/usr/bin/env python3
# Writes the grey test images of the screen-printing test pages into data/dump: 8-bit
# PCX files with a grey palette. They are synthetic: tone ramps and steps that show how
# a screen renders each grey level.
import os
import struct
import sys


def pcx(path, width, height, pixel):
    bpl = width + (width & 1)
    head = struct.pack('<BBBBHHHHHH', 10, 5, 1, 8, 0, 0, width - 1, height - 1, 25, 25)
    head += bytes(48) + struct.pack('<BBHHHH', 0, 1, bpl, 2, 0, 0)
    head += bytes(128 - len(head))
    body = bytearray()
    for y in range(height):
        row = [pixel(x, y) for x in range(width)] + ([255] if bpl > width else [])
        x = 0
        while x < len(row):
            run = 1
            while x + run < len(row) and run < 63 and row[x + run] == row[x]:
                run += 1
            if run > 1 or row[x] >= 0xC0:
                body += bytes([0xC0 | run, row[x]])
            else:
                body.append(row[x])
            x += run
    palette = bytes([12]) + bytes(v for i in range(256) for v in (i, i, i))
    with open(path, 'wb') as f:
        f.write(head + body + palette)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else 'data/dump'
    os.makedirs(out, exist_ok=True)
    # brightness: bands of 0.7 inch, each a ramp from black to white
    pcx(os.path.join(out, 'screen-brightness-test.pcx'), 186, 253, lambda x, y: 255 * x // 185)
    # calibration: eleven columns of tone steps from 0 to 100 percent, rows of finer steps
    pcx(os.path.join(out, 'screen-calibration-test.pcx'), 188, 215,
        lambda x, y: 255 - min(255, (x * 11 // 188) * 255 // 10 + (y * 5 // 215) * 5))
    # density: eleven steps from no ink to full ink
    pcx(os.path.join(out, 'screen-density-test.pcx'), 100, 32, lambda x, y: 255 - (x * 11 // 100) * 255 // 10)


if __name__ == '__main__':
    main()
