// Snapshot history: the ring, snapshot_at_tick's cases and the blend of
// each field kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "game/game.h"
#include "game/snapshot_history.h"

namespace {

void put(uint8_t* p, int n, uint32_t v) {
  for (int i = 0; i < n; i++) p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t get(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v |= (uint32_t)p[i] << (8 * i);
  return v;
}

// A record with identity orientations and the given x field.
void record(uint8_t* r, uint32_t x) {
  memset(r, 0, 39);
  put(r, 3, x);
  put(r + 9, 2, 65535);
  put(r + 26, 2, 65535);
  for (int i = 1; i < 4; i++) {
    put(r + 9 + 2 * i, 2, 32767);
    put(r + 26 + 2 * i, 2, 32767);
  }
}

TEST(SnapshotHistory, BlendsEachFieldKind) {
  uint8_t a[39], b[39], out[39];
  record(a, 1000);
  record(b, 3000);
  a[17] = 10, b[17] = 30;
  put(a + 20, 2, 100), put(b + 20, 2, 300);
  put(a + 37, 2, 0), put(b + 37, 2, 65535);
  a[34] = 250, b[34] = 5;  // forward across the wrap
  a[35] = 100, b[35] = 90; // a little backward: taken as backward
  a[36] = 0x12, b[36] = 0xF7;
  snapshot_interpolate(out, a, b, 0.5);
  EXPECT_EQ(get(out, 3), 2000u);
  EXPECT_EQ(out[17], 20);
  EXPECT_EQ(get(out + 20, 2), 200u);
  EXPECT_EQ(get(out + 37, 2), 32767u);
  EXPECT_LE(out[34] <= 128 ? out[34] : 255 - out[34], 1);
  EXPECT_EQ(out[35], 95);
  // The control byte is one of the two whole, never a mix.
  EXPECT_TRUE(out[36] == 0x12 || out[36] == 0xF7);
  snapshot_interpolate(out, a, b, 0.0);
  EXPECT_EQ(out[36], 0x12);
}

TEST(SnapshotHistory, ShortestArcQuaternions) {
  uint8_t a[39], b[39], out[39];
  record(a, 0);
  record(b, 0);
  // b: the same rotation as a with every sign flipped: (-1, 0, 0, 0).
  put(b + 9, 2, 0);
  for (int i = 1; i < 4; i++) put(b + 9 + 2 * i, 2, 32768);
  snapshot_interpolate(out, a, b, 0.5);
  EXPECT_GE(get(out + 9, 2), 65534u);  // still (1, 0, 0, 0), not through zero
  // A quarter turn about y between identity and 90 degrees: 45 degrees.
  double s = std::sqrt(0.5);
  put(b + 9, 2, (uint32_t)std::floor((s + 1) / 2 * 65535));
  put(b + 11, 2, 32767);
  put(b + 13, 2, (uint32_t)std::floor((s + 1) / 2 * 65535));
  put(b + 15, 2, 32767);
  snapshot_interpolate(out, a, b, 0.5);
  double w = 2 * get(out + 9, 2) / 65535.0 - 1, y = 2 * get(out + 13, 2) / 65535.0 - 1;
  EXPECT_NEAR(w, std::cos(M_PI / 8), 1e-3);
  EXPECT_NEAR(y, std::sin(M_PI / 8), 1e-3);
}

TEST(SnapshotHistory, AtTickCases) {
  snapshot_history_reset();
  rider_bikes[7] = nullptr;
  uint8_t out[39];
  memset(out, 0xAB, sizeof out);
  snapshot_at_tick(7, out, 50);  // empty slot, empty history
  for (uint8_t c : out) EXPECT_EQ(c, 0);

  uint8_t r[39];
  for (int t = 10; t <= 14; t += 4) {
    record(r, (uint32_t)t * 100);
    snapshot_history_push(7, t, r);
  }
  record(r, 99999);
  snapshot_history_push(7, 14, r);  // the same tick again: ignored
  snapshot_at_tick(7, out, 12);
  EXPECT_EQ(get(out, 3), 1200u);  // the halfway blend
  snapshot_at_tick(7, out, 20);
  EXPECT_EQ(get(out, 3), 1400u);  // newer than all: the newest held
  snapshot_at_tick(7, out, 14);
  EXPECT_EQ(get(out, 3), 1400u);
  snapshot_at_tick(7, out, 5);  // before the oldest of a ring not yet full: the oldest
  EXPECT_EQ(get(out, 3), 1000u);

  // A full ring holds the newest 128 ticks.
  for (int t = 100; t < 300; t++) {
    record(r, (uint32_t)t);
    snapshot_history_push(7, t, r);
  }
  snapshot_at_tick(7, out, 173);
  EXPECT_EQ(get(out, 3), 173u);
  snapshot_at_tick(7, out, 172);  // every entry at or after it: the live bike (none)
  EXPECT_EQ(get(out, 3), 0u);
  snapshot_history_push(500, 1, r);  // outside the table: ignored
  snapshot_history_reset();
}

}  // namespace
