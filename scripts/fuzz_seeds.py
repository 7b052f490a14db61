#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target from the starter data.

  fuzz_seeds.py GAME_DIR OUT_DIR

GAME_DIR is a build's game folder (the base archive and the track folders);
OUT_DIR gets one folder per target (fuzz_NAME), each holding seed files.
Folder inputs are written as "@@ NAME" lines, each followed by the file.
"""
import gzip
import os
import struct
import subprocess
import sys

game_dir, out_dir = sys.argv[1], sys.argv[2]
here = os.path.dirname(os.path.abspath(__file__))


def read_archive(path):
    data = open(path, "rb").read()
    pos, members = 0, []
    while True:
        end = data.index(b"\n", pos)
        line = data[pos:end].decode()
        pos = end + 1
        if line == "-":
            break
        size, name = line.split(" ", 1)
        members.append((name, int(size)))
    out = {}
    for name, size in members:
        out[name] = data[pos:pos + size]
        pos += size
    return out


archive = read_archive(os.path.join(game_dir, "zzzz.saf"))
loose = {}
for root, _, files in os.walk(game_dir):
    for f in files:
        rel = os.path.relpath(os.path.join(root, f), game_dir)
        if rel in ("gravelrun", "zzzz.saf"):
            continue
        loose[rel] = open(os.path.join(root, f), "rb").read()
everything = dict(archive)
everything.update(loose)


def plain(name):
    b = everything[name]
    return gzip.decompress(b) if name.endswith(".gz") else b


def named(suffix, limit=65536, count=12):
    return sorted(n for n in everything if n.endswith(suffix) and len(everything[n]) <= limit)[:count]


def folder(files):
    out = b""
    for name, body in files:
        out += b"@@ " + name.encode() + b"\n" + body + b"\n"
    return out


def track(name, skip=()):
    prefix = name + "/"
    return [(n[len(prefix):], everything[n]) for n in sorted(everything)
            if n.startswith(prefix) and "/" not in n[len(prefix):] and n[len(prefix):] not in skip]


seeds = {}


def seed(target, label, data):
    seeds.setdefault(target, []).append((label, data))


def q_from_ppm(ppm):
    # The lossless format: residuals against up + left - up-left, clamped.
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[pos:end])
        pos = end
    w, h = int(fields[1]), int(fields[2])
    px = ppm[pos + 1:pos + 1 + w * h * 3]
    out = bytearray(b"Q6\n# from the starter data\n%d %d\n" % (w, h))
    at = lambda x, y, c: px[(y * w + x) * 3 + c]
    for y in range(h):
        for x in range(w):
            for c in range(3):
                if x == 0 and y == 0:
                    p = 0
                elif y == 0:
                    p = at(x - 1, y, c)
                elif x == 0:
                    p = at(x, y - 1, c)
                else:
                    p = min(255, max(0, at(x, y - 1, c) + at(x - 1, y, c) - at(x - 1, y - 1, c)))
                out.append((at(x, y, c) - p) & 255)
    return bytes(out)


# The archive reader: a few members of the base archive, plain and gzip.
picked = named(".shp", count=3) + named(".qm.gz", 4096, 2) + named(".braap", count=1) + named(".seq", count=1)
head = b"".join(b"%d %s\n" % (len(everything[n]), n.encode()) for n in picked) + b"-\n"
seed("archive", "base_members.saf", head + b"".join(everything[n] for n in picked))
for n in named(".gz", 4096, 6):
    seed("gzip", os.path.basename(n), everything[n])
text_files = [n for n in ("rabbithill/desc", "rabbithill/tileinfo", "rabbithill/timing_gates", "rabbithill/lighting",
                          "rabbithill/statues", "rabbithill/flaggers", "quarry/terrain.hf") if n in everything]
for i, n in enumerate(text_files):
    seed("scanf", n.replace("/", "_"), bytes([i * 37 & 255]) + everything[n][:8192])

small_ppm = sorted((len(everything[n]), n) for n in everything if n.endswith(".ppm"))[0][1]
q6 = q_from_ppm(everything[small_ppm])
for n in named(".png", 8192, 6):
    seed("image", "png_" + os.path.basename(n), b"\x00" + everything[n])
    seed("image", "rgba_" + os.path.basename(n), b"\x02" + everything[n])
    seed("texture", os.path.basename(n), b"\x00" + everything[n])
seed("image", "grey16_terrain.png", b"\x01" + everything.get("rabbithill/terrain.png", everything[named(".png")[0]]))
seed("image", "ppm_" + os.path.basename(small_ppm), b"\x03" + everything[small_ppm])
seed("image", "q6_" + os.path.basename(small_ppm), b"\x03" + q6)
seed("image", "q7_rgba", b"\x02" + q6.replace(b"Q6", b"Q7", 1)[:64])
if "rabbithill/shadows.pgm" in everything:
    seed("image", "pgm_shadows", b"\x04" + everything["rabbithill/shadows.pgm"])
seed("texture", "q6_" + os.path.basename(small_ppm), b"\x02" + q6)
seed("texture", "ppm_" + os.path.basename(small_ppm), b"\x01" + everything[small_ppm])
for n in named(".seq", count=3):
    seed("texture", os.path.basename(n), b"\x03" + everything[n])

big = ("shadingx2.ppm", "lines_novice", "lines_amateur", "lines_expert", "sky-e.ppm", "sky-env.ppm", "sky-n.ppm",
       "sky-s.ppm", "sky-u.ppm", "sky-w.ppm")
terrain_files = ("terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo", "shading.ppm", "shadows.pgm",
                 "dirt.png", "grass.png")
seed("terrain", "quarry", folder([f for f in track("quarry") if f[0] in terrain_files]))
seed("terrain", "rabbithill", folder([f for f in track("rabbithill") if f[0] in terrain_files]))
seed("tiles", "tileinfo", b"\x01" + everything["rabbithill/tileinfo"])
# The older tile list form: one texture a line, some with their three roost numbers.
tiles = sorted(n.split("/", 1)[1] for n in everything if n.startswith("rabbithill/") and n.endswith(".png"))[:4]
seed("tiles", "texturelist", b"\x00" + b"".join((b"1 5 15 " if i % 2 else b"") + t.encode() + b"\n"
                                                for i, t in enumerate(tiles)))
seed("gates", "timing_gates", everything["rabbithill/timing_gates"])
seed("lighting", "lighting", everything["rabbithill/lighting"])
seed("objects", "rabbithill", folder([f for f in track("rabbithill") if f[0] in ("flaggers", "billboards", "statues")]))
seed("track", "quarry_text_files", folder([f for f in track("quarry") if not f[0].endswith((".png", ".ppm", ".pgm"))
                                           and f[0] not in big]))
seed("track", "rabbithill_text_files", folder([f for f in track("rabbithill") if not f[0].endswith((".png", ".ppm", ".pgm"))
                                               and f[0] not in big]))
for n in named(".qm.gz", 4096, 4) + named(".qm", count=3):
    seed("model", os.path.basename(n).replace(".gz", ""), plain(n))
seed("model", "gzip_" + os.path.basename(named(".qm.gz", 4096, 1)[0]), everything[named(".qm.gz", 4096, 1)[0]])
for n in named(".shp", count=6):
    seed("shape", os.path.basename(n), everything[n])
lines = everything["rabbithill/lines_expert"]
seed("riding_lines", "lines_expert_head", lines[:lines.find(b"\n", 16384) + 1])
seed("riding_lines", "lines_expert", lines)

# Replays: the test generator writes one from the file format alone.
replay = os.path.join(out_dir, "replay.tmp")
os.makedirs(out_dir, exist_ok=True)
subprocess.run([sys.executable, os.path.join(here, "..", "tests", "game", "make_replay.py"), replay], check=True)
demo = open(replay, "rb").read()
os.remove(replay)
seed("replay", "three_riders.kvdemo", demo)
# Its records are the snapshot seeds: version 4 records after the header.
body = demo[demo.index(b"\n", demo.index(b"\n", demo.index(b"\n") + 1) + 1) + 1:]
seed("snapshot", "replay_records_v4", b"\x00" + body[:26 * 12])
seed("snapshot", "records_v5", b"\x01" + bytes((i * 7) & 255 for i in range(39 * 8)))
for n in sorted(everything):
    if n.endswith(".series"):
        seed("series", os.path.basename(n), everything[n])
for n in named(".braap", count=3):
    seed("esound", os.path.basename(n), b"\x01" + everything[n])
for n in named(".soundtable", count=2):
    seed("esound", os.path.basename(n), b"\x00" + everything[n])

# Server datagrams: each type the client takes, with room for its fields
# and a text; the client seeds in the state that takes them.
for t in range(1, 24):
    body = bytes([t]) + struct.pack("<IIII", 1, 2, 3, 4) + b"rabbithill\x00" + bytes(24)
    seed("wire", "type_%d" % t, body)
    for state in range(8):
        seed("net_client", "type_%d_state_%d" % (t, state), bytes([state]) + struct.pack("<H", len(body)) + body)
for i, line in enumerate([b"--track\0rabbithill\0--width\0800\0--height\0600",
                          b"--connect\0127.0.0.1:7777\0--password\0secret\0--nosound",
                          b"--chase-center\0001,2.5,3\0--fake-lag\0000.2\0--debug\0002",
                          b"--\0demos/last.kvdemo"]):
    seed("options", "line_%d" % i, line)

# The editor's ramps: a line ramp and a curved one, as the editor writes them.
seed("edinfo", "two_ramps", b"add_gradient 100.000000 200.000000 160.000000 200.000000\n"
     b"add_point 0 0.000000 0.000000\nadd_point 1 30.000000 4.500000\nadd_point 0 60.000000 0.000000\n"
     b"add_gradient -5.000000 7.000000 -5.000000 7.000000\nadd_point 1 0.000000 1.000000\n")

# The config file: every key the reader knows, with a value of its kind.
import re
config_source = open(os.path.join(here, "..", "game", "config.cpp")).read()
keys = re.findall(r'(INT|CHOICE|SLIDER|ENTRY)\("([a-z_0-9]+)"', config_source)
values = {"INT": "800", "CHOICE": "1", "SLIDER": "2.5", "ENTRY": "Rider"}
seed("config", "every_key", "".join("%s=%s\n" % (k, values[kind]) for kind, k in keys).encode())
seed("config", "bike_and_slots", b"bike=kx250f(2008)\nslot=0 1 2\nxres=1024\nyres=768\nname=A|B\n")

for target, files in seeds.items():
    folder_path = os.path.join(out_dir, "fuzz_" + target)
    os.makedirs(folder_path, exist_ok=True)
    for label, data in files:
        with open(os.path.join(folder_path, label), "wb") as f:
            f.write(data)
