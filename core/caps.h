// The one table of caps on what the game takes from outside: track folders,
// the data folder, the home folder and race servers. Every reader reads up to
// its cap, logs one line when a file holds more, and goes on with what it has;
// no other file keeps its own copy of one of these limits. Each cap stands
// well above every real file (at least 20 times the largest starter track)
// and low enough that the worst file at the cap keeps a load under a second
// and a race frame or tick within 1.5 times the plain track's.
#pragma once
#include <cstdint>

// --- Data folder, archives and the shared caches -------------------------
enum : int64_t {
  CAP_ARCHIVE_MEMBERS = 65536,  // entries of the data index, loose files and archive members together
};

// --- Track folders -------------------------------------------------------
// Starter tracks: 11 to 218 statues, 81 to 377 billboards, 292 to 339
// decals covering under 1 % of the field, one flare (of seven elements, in
// a "lighting" of 19 lines), 62 timing-gate lines, 13 flagger lines. A
// file repeating one record to its cap keeps a race frame within 1.5 times
// the starter track's and its load under a second (bench_scene,
// bench_statues, bench_ground).
enum : int64_t {
  CAP_STATUES = 4608,     // track statues read from "statues"
  CAP_BILLBOARDS = 8192,  // track billboards read from "billboards"
  CAP_FLAGGERS = 512,     // gate flaggers read from "flaggers"
  CAP_DECALS = 8192,      // decals read from "decals"
  // The decals together cover at most this many times the field's area:
  // the base tiles are all composed at load.
  CAP_DECAL_AREA_FIELDS = 4,
  // One ground texture composes at most this many times its own pixels of
  // decals; the decals beyond are left out of that texture.
  CAP_DECAL_COVERS_PER_TILE = 4,  // starter tracks: under 3
  // Flares closed in "lighting": each one in view costs its elements' fill.
  CAP_FLARES = 32,
  CAP_FLARE_ELEMENTS = 8,  // elements of one flare (the record holds this many)
  // The sections of "timing_gates", and every entry of the file together.
  CAP_START_SLOTS = 160,
  CAP_CHECKPOINTS = 256,
  CAP_LAP_ENTRIES = 256,  // each of the first lap and the normal lap
  CAP_GATE_LINES = CAP_START_SLOTS + CAP_CHECKPOINTS + 2 * CAP_LAP_ENTRIES,
};

// --- Game files: editor info, sound tables, replays, series --------------
enum : int64_t {
  CAP_RAMP_POINTS = 65536,  // points of one gradient ramp in edinfo
};
