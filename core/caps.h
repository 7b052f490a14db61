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

// --- Game files: editor info, sound tables, replays, series --------------
enum : int64_t {
  CAP_RAMP_POINTS = 65536,  // points of one gradient ramp in edinfo
};
