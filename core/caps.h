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
enum : int64_t {
  CAP_STATUES = 8192,     // starter tracks: up to 218
  CAP_BILLBOARDS = 8192,  // starter tracks: up to 377
  CAP_DECALS = 8192,      // starter tracks: up to 339
  CAP_FLARES = 512,       // starter tracks: 19
  CAP_GATE_LINES = 2048,  // starter tracks: 62
};

// --- Game files: editor info, sound tables, replays, series, riding lines,
// --- and the race numbers servers and replays give ------------------------
enum : int64_t {
  // Editor info: points of one gradient ramp. Set From Terrain gives one a
  // cell, under 11600 even along the diagonal of the largest terrain.
  CAP_RAMP_POINTS = 65536,
  // "SOUNDTABLE" files: rows or columns, cells, remap entries of a cell and
  // cycles of a cell (the starter tables: 8 x 8 cells).
  CAP_SOUND_TABLE_SIDE = 64,
  CAP_SOUND_TABLE_CELLS = 1024,
  CAP_SOUND_REMAP = 4096,
  CAP_SOUND_CYCLES = 4096,
  // Raw sample files: one file (positions x 1024 stay in 32 bits), and all
  // of them together, 64 MiB of floats (the starter engines hold about
  // 55000 samples in all; eight files of the largest size fit).
  CAP_RAW_SAMPLES = 1 << 21,
  CAP_RAW_SAMPLES_TOTAL = 1 << 24,
  // ".braap" bias and scale lists: the format's own 100 numbers.
  CAP_SOUND_PATTERN = 100,
  // Riders of a replay and of a series (the robots and the local rider):
  // the format's own 160 rider slots.
  CAP_REPLAY_RIDERS = 160,
  CAP_SERIES_RIDERS = 160,
  // Events of one series (the starter series: 6).
  CAP_SERIES_EVENTS = 1000,
  // Points of one riding line: more than an hour of riding at four a
  // second is a damaged file.
  CAP_RIDING_LINE_POINTS = 16384,
  // Race numbers from a server, a replay or a series file: gate indices
  // (past what any race reaches), laps and ticks (past 10^9 the tick
  // arithmetic would overflow).
  CAP_GATE_INDEX = 1 << 20,
  CAP_RACE_LAPS = 1000,
  CAP_RACE_TICKS = 1000000000,
};
