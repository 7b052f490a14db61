#!/usr/bin/env python3
"""The mixer's rules written out on their own, to check the game's mixer.

Reads a script of sounds and per-block events, mixes it block by block
into interleaved 8-bit stereo and writes the bytes.

Script lines:
  mixer RATE FRAMES BUDGET BLOCKS
  sound ID RATE FILE         (FILE holds the 8-bit unsigned samples; RATE 0 = output rate)
  at BLOCK ID play|stop|volume V|pan P|rate R|loop F
"""
import sys

LOOP, LINKED, STEREO, RESTART, ENDED = 1, 2, 4, 8, 16


def level_value(level, s):
    d = s - 128
    if d == 0:
        return 0
    v = (abs(d) - 1) * level // 32
    return v if d > 0 else -v


TABLES = [None] + [[level_value(L, s) for s in range(256)] for L in range(1, 32)]


class Entry:
    def __init__(self, owner):
        self.owner = owner
        self.level = 0
        self.last = 0
        self.pos = 0
        self.frac = 0


class Sound:
    pass


class Mixer:
    def __init__(self, rate, frames, budget):
        self.rate, self.frames, self.budget = rate, frames, budget
        self.left = [[] for _ in range(32)]
        self.right = [[] for _ in range(32)]

    def link(self, s):
        self.left[s.l.level].insert(0, s.l)
        self.right[s.r.level].insert(0, s.r)

    def unlink(self, s):
        self.left[s.l.level].remove(s.l)
        self.right[s.r.level].remove(s.r)

    def create(self, samples, rate):
        length = len(samples)
        n = length * self.rate // rate if rate else length
        s = Sound()
        s.data = [samples[k * length // n] for k in range(n)]
        s.l, s.r = Entry(s), Entry(s)
        s.out, s.rate, s.volume, s.pan, s.flags = self.rate, self.rate, 0x7FFF, 0, STEREO
        self.set_pan(s, 0)
        return s

    def set_volume(self, s, v):
        s.volume = max(0, min(0x7FFF, v))
        linked = s.flags & LINKED
        if linked:
            self.unlink(s)
        s.l.level = ((0x7FFF - s.pan) * s.volume) >> 26
        s.r.level = ((s.pan + 0x8000) * s.volume) >> 26
        if linked:
            self.link(s)

    def set_pan(self, s, p):
        s.pan = max(-0x8000, min(0x7FFF, p))
        self.set_volume(s, s.volume)

    def play(self, s):
        s.flags = (s.flags & ~ENDED) | RESTART
        if not s.flags & LINKED:
            s.flags |= LINKED
            self.link(s)

    def frames_left(self, s, pos):
        return (len(s.data) - pos - 1) * s.out // s.rate

    def channel(self, e, acc, audible):
        s, F = e.owner, self.frames
        data, L = s.data, len(s.data)
        istep = s.rate // s.out
        fstep31 = (s.rate % s.out) * (2**31 // s.out)
        a = e.level if audible and not s.flags & ENDED else 0
        b = e.last
        pos, n = e.pos, 0
        if b and (a != b or s.flags & RESTART):
            side = data[pos] & 0x80
            f31 = e.frac >> 1
            avail = self.frames_left(s, pos)
            while n < F:
                if n >= avail:
                    pos, f31 = 0, 0
                    if not s.flags & LOOP:
                        s.flags |= ENDED
                    break
                if (data[pos] & 0x80) != side:
                    break
                acc[n] += TABLES[b][data[pos]]
                n += 1
                pos += istep
                f31 += fstep31
                if f31 >= 2**31:
                    f31 -= 2**31
                    pos += 1
            e.frac = (f31 << 1) & 0xFFFFFFFF
        e.last = a
        if s.flags & RESTART:
            pos, e.frac = 0, 0
        if s.flags & ENDED or n >= F:
            e.pos = pos
            return
        if a:
            table, frac = TABLES[a], e.frac
            while n < F:
                avail = self.frames_left(s, pos)
                if avail == 0 and pos == 0:
                    avail = 1
                run = min(F - n, avail)
                for k in range(run):
                    acc[n + k] += table[data[pos]]
                    pos += istep
                    frac += fstep31 * 2
                    if frac >= 2**32:
                        frac -= 2**32
                        pos += 1
                n += run
                if run == avail:
                    pos = 0
                    if not s.flags & LOOP:
                        s.flags |= ENDED
                        frac = 0
                        break
            if pos >= L:
                pos = 0
            e.pos, e.frac = pos, frac
            return
        offset = pos + (F - n) * s.rate // s.out
        if offset < L:
            pos = offset
        elif s.flags & LOOP:
            pos = offset % L
        else:
            s.flags |= ENDED
            pos = 0
        e.pos, e.frac = pos, 0

    def block(self):
        F = self.frames
        accl, accr = [0] * F, [0] * F
        budget = self.budget
        for level in range(31, -1, -1):
            ls, rs = list(self.left[level]), list(self.right[level])
            for i in range(max(len(ls), len(rs))):
                for side, acc in ((ls, accl), (rs, accr)):
                    if i < len(side):
                        audible = budget > 0 and level >= 1
                        if audible:
                            budget -= 1
                        self.channel(side[i], acc, audible)
        for level in range(31, -1, -1):
            for e in list(self.left[level]):
                s = e.owner
                s.flags &= ~RESTART
                s.r.pos, s.r.frac = s.l.pos, s.l.frac
                if s.flags & ENDED:
                    s.flags &= ~(ENDED | LINKED)
                    self.unlink(s)
        out = bytearray()
        for i in range(F):
            for v in (accl[i], accr[i]):
                out.append(max(-128, min(127, v)) + 128)
        return out


def main(script, output):
    mixer, blocks, sounds, events = None, 0, {}, {}
    for line in open(script):
        w = line.split()
        if not w:
            continue
        if w[0] == "mixer":
            mixer = Mixer(int(w[1]), int(w[2]), int(w[3]))
            blocks = int(w[4])
        elif w[0] == "sound":
            sounds[w[1]] = mixer.create(open(w[3], "rb").read(), int(w[2]))
        elif w[0] == "at":
            events.setdefault(int(w[1]), []).append(w[2:])
    out = bytearray()
    for k in range(blocks):
        for e in events.get(k, []):
            s = sounds[e[0]]
            if e[1] == "play":
                mixer.play(s)
            elif e[1] == "stop":
                s.flags |= ENDED
            elif e[1] == "volume":
                mixer.set_volume(s, int(e[2]))
            elif e[1] == "pan":
                mixer.set_pan(s, int(e[2]))
            elif e[1] == "rate":
                s.rate = int(e[2])
            elif e[1] == "loop":
                s.flags = s.flags | LOOP if int(e[2]) else s.flags & ~LOOP
        out += mixer.block()
    open(output, "wb").write(out)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
