// Per-slot rings of the last 128 received bike snapshots, and the state of
// a rider at a chosen tick blended from them.
#pragma once
#include <cstdint>

#include "bike/snapshot.h"

enum { SNAPSHOT_HISTORY_ENTRIES = 128 };

struct snapshot_history {
  int32_t ticks[SNAPSHOT_HISTORY_ENTRIES];  // -1 = empty entry
  bike_snapshot records[SNAPSHOT_HISTORY_ENTRIES];
  int32_t newest;
};

extern snapshot_history snapshot_histories[160];

// Every entry of every slot empty.
void snapshot_history_reset();
// Stores a record of that tick as the slot's newest, unless the newest
// already has that tick. A slot outside the table is ignored.
void snapshot_history_push(int slot, int tick, const uint8_t record[BIKE_SNAPSHOT_BYTES]);
// The slot's state at that tick (39 bytes).
void snapshot_at_tick(int slot, uint8_t out[BIKE_SNAPSHOT_BYTES], int tick);
// out = the blend of records a and b at t (0 = a, 1 = b).
void snapshot_interpolate(uint8_t out[BIKE_SNAPSHOT_BYTES], const uint8_t a[BIKE_SNAPSHOT_BYTES],
                          const uint8_t b[BIKE_SNAPSHOT_BYTES], double t);
