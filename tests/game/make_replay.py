#!/usr/bin/env python3
"""Writes a version 4 replay byte by byte from the file format alone:
a header without the gate-drop field, three riders (the second on a bike
model that does not exist), and 200 frames of 26-byte snapshots in which rider r stands at x = W * (0.3 + 0.0005 t + 0.05 r),
z = W / 2, y = m + 0.1 W, upright, in second gear; then frame 200 cut
short, as a recording that was killed leaves it: rider 0 whole, half of
rider 1."""
import struct
import sys

FRAMES = 200


def fraction(value, size):
    return int(value * (256 ** size - 1))


def uint(v, size):
    return v.to_bytes(size, "little")


def snapshot(t, r):
    x = 0.3 + 0.0005 * t + 0.05 * r
    out = uint(fraction(x, 3), 3) + uint(fraction(0.1, 3), 3) + uint(fraction(0.5, 3), 3)
    # Identity orientation: w = 1, x = y = z = 0, each (q + 1) / 2.
    out += struct.pack("<4H", fraction(1.0, 2), fraction(0.5, 2), fraction(0.5, 2), fraction(0.5, 2))
    out += bytes([fraction(0.5, 1), 255, 255])  # steering 0, swingarm and fork at rest
    out += bytes([128])  # rider slide
    out += bytes([fraction(0.5, 1), fraction(0.5, 1)])  # wheel angles 0
    out += bytes([2 | (7 << 4)])  # gear index 2, throttle 7/15
    out += struct.pack("<H", fraction(4000 / 32768, 2))
    assert len(out) == 26
    return out


with open(sys.argv[1], "wb") as f:
    f.write(b"KV04 3 0 3\n")
    f.write(b"rabbithill\n")
    f.write(b"kx125||||\n1234\n")
    f.write(b"nosuchbike||||\n5\n")
    f.write(b"yz125|@rider_body-alt1.png|||@rider_head-alt2.png|extra\n7\n")
    for t in range(FRAMES):
        for r in range(3):
            f.write(snapshot(t, r))
    f.write(snapshot(FRAMES, 0))
    f.write(snapshot(FRAMES, 1)[:13])
