// Bike snapshots as replays and the server send them: the first byte picks
// the version; each record is decoded, posed onto a remote bike of a
// running race (one race tick after each), and pushed through the
// snapshot history that online riders are interpolated from.
#include <cstdint>

#include "bike/snapshot.h"
#include "game/snapshot_history.h"
#include "tests/fuzz/fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_world();
  if (size < 1) return 0;
  const int version = data[0] & 1 ? 5 : 4;
  const int record = bike_snapshot_size(version);
  bike* b = rider_bikes[0];
  if (!b) abort();
  rider_controls[0] = RIDER_REMOTE;
  bike_snapshot_ranges ranges;
  bike_snapshot_ranges_of(b, &ranges);
  snapshot_history_reset();
  int tick = 0;
  for (size_t at = 1; at + record <= size && at < 1 + 16 * (size_t)record; at += record) {
    bike_snapshot_state state;
    bike_snapshot_decode(data + at, version, &ranges, &state);
    bike_unpack_snapshot(b, data + at, version, 1);
    race_tick();
    if (version == 5) {
      uint8_t full[BIKE_SNAPSHOT_BYTES];
      memcpy(full, data + at, BIKE_SNAPSHOT_BYTES);
      // The tick steps by what the record's first byte says, backwards too.
      tick += (int8_t)data[at];
      snapshot_history_push(data[at + 1] % 160, tick, full);
      uint8_t out[BIKE_SNAPSHOT_BYTES];
      snapshot_at_tick(data[at + 1] % 160, out, tick - (int8_t)data[at + 2]);
      bike_unpack_snapshot(b, out, 5, 1);
    }
  }
  return 0;
}
