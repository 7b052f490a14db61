// Snapshot history and interpolation.
#include "game/snapshot_history.h"

#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "game/game.h"

// Keeps a ring of received snapshots for each rider slot and answers what a rider looked like at a
// given tick. Pushes overwrite the oldest entry; lookups walk back from the newest and copy,
// blend, or fall back to the live bike. The walk stops at the first older tick, so it relies on
// ticks being pushed in rising order. Blending works directly on the packed bytes, field by field,
// so its offsets must match the snapshot layout.
snapshot_history snapshot_histories[RIDER_SLOTS];
// Every entry starts empty (-1), not at tick 0.
static const int histories_ready = (snapshot_history_reset(), 1);

void snapshot_history_reset() {
  for (snapshot_history& h : snapshot_histories) {
    // Only the ticks mark an entry as empty; the record bytes stay as they were and must not be
    // read while the tick is -1.
    for (int32_t& t : h.ticks) t = -1;
    h.newest = 0;
  }
}

void snapshot_history_push(int slot, int tick, const uint8_t record[BIKE_SNAPSHOT_BYTES]) {
  if (slot < 0 || slot >= RIDER_SLOTS) return;
  snapshot_history& h = snapshot_histories[slot];
  if (h.ticks[h.newest] == tick) return;
  // Advances before writing, so after a reset the first record lands in entry 1. Past entry 127
  // the index wraps to 0 and replaces the oldest record.
  h.newest = (h.newest + 1) % SNAPSHOT_HISTORY_ENTRIES;
  h.ticks[h.newest] = tick;
  memcpy(h.records[h.newest].bytes, record, BIKE_SNAPSHOT_BYTES);
}

static void live_state(int slot, uint8_t out[BIKE_SNAPSHOT_BYTES]) {
  if (rider_bikes[slot])
    bike_pack_snapshot(rider_bikes[slot], out);
  else
    memset(out, 0, BIKE_SNAPSHOT_BYTES);
}

void snapshot_at_tick(int slot, uint8_t out[BIKE_SNAPSHOT_BYTES], int tick) {
  if (slot < 0 || slot >= RIDER_SLOTS) {
    memset(out, 0, BIKE_SNAPSHOT_BYTES);
    return;
  }
  const snapshot_history& h = snapshot_histories[slot];
  int a = h.newest, steps = 0;
  // Ends with a on the newest entry before the asked tick and b on the one after it. With ticks
  // 10, 14 and 18, asking for 16 stops at 14, so b is 18 and t is (16 - 14) / 4 = 0.5.
  while (steps < SNAPSHOT_HISTORY_ENTRIES && h.ticks[a] >= tick) {
    a = (a + SNAPSHOT_HISTORY_ENTRIES - 1) % SNAPSHOT_HISTORY_ENTRIES;
    steps++;
  }
  int b = (a + 1) % SNAPSHOT_HISTORY_ENTRIES;
  int c = h.ticks[a], d = h.ticks[b];
  // The asked tick is later than all that was received: the newest record is held, not
  // extrapolated.
  if (steps == 0) {
    if (c < 0)
      live_state(slot, out);
    else
      memcpy(out, h.records[a].bytes, BIKE_SNAPSHOT_BYTES);
    return;
  }
  // After 128 steps no entry is older than the asked tick, so there is nothing to blend from.
  if (steps == SNAPSHOT_HISTORY_ENTRIES || (c < 0 && d < 0)) {
    live_state(slot, out);
    return;
  }
  // An exact hit lands on b and is copied unblended. A tick before the first record of a ring not
  // yet full gets that first record.
  if (c < 0 || tick >= d)
    memcpy(out, h.records[b].bytes, BIKE_SNAPSHOT_BYTES);
  else if (d <= c || tick <= c)
    memcpy(out, h.records[a].bytes, BIKE_SNAPSHOT_BYTES);
  else
    snapshot_interpolate(out, h.records[a].bytes, h.records[b].bytes, (double)(tick - c) / (d - c));
}

namespace {

uint32_t read_field(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v |= (uint32_t)p[i] << (8 * i);
  return v;
}

void write_field(uint8_t* p, int n, double f) {
  double top = (double)((1u << (8 * n)) - 1);
  // Written as a negated test so that NaN also becomes 0.
  if (!(f > 0)) f = 0;
  if (f > 1) f = 1;
  uint32_t v = (uint32_t)std::floor(f * top);
  for (int i = 0; i < n; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Blended in units of the field's last place, which is the same value as
// the fraction times 256^n - 1 without the rounding of the division.
void blend_linear(uint8_t* out, const uint8_t* a, const uint8_t* b, int n, double t) {
  double top = (double)((1u << (8 * n)) - 1);
  double va = read_field(a, n), vb = read_field(b, n);
  // The small addend stops a result a hair under a whole number from being floored one too low.
  double v = std::floor(va + (vb - va) * t + 1e-9);
  if (!(v > 0)) v = 0;
  if (v > top) v = top;
  uint32_t u = (uint32_t)v;
  for (int i = 0; i < n; i++) out[i] = (uint8_t)(u >> (8 * i));
}

void blend_quaternion(uint8_t* out, const uint8_t* a, const uint8_t* b, double t) {
  double qa[4], qb[4], q[4], dot = 0;
  for (int i = 0; i < 4; i++) {
    qa[i] = 2 * (read_field(a + 2 * i, 2) / 65535.0) - 1;
    qb[i] = 2 * (read_field(b + 2 * i, 2) / 65535.0) - 1;
    dot += qa[i] * qb[i];
  }
  // A quaternion and its negation are the same rotation; flipping one makes the blend take the
  // shorter way round.
  if (dot < 0)
    for (double& c : qb) c = -c;
  double length = 0;
  for (int i = 0; i < 4; i++) {
    q[i] = qa[i] + (qb[i] - qa[i]) * t;
    length += q[i] * q[i];
  }
  length = std::sqrt(length);
  if (!(length > 1e-9)) {
    // Nothing to normalise: keep the first orientation.
    for (int i = 0; i < 4; i++) q[i] = qa[i];
    length = 1;
  }
  for (int i = 0; i < 4; i++) {
    double c = q[i] / length;
    if (c < -1) c = -1;
    if (c > 1) c = 1;
    write_field(out + 2 * i, 2, (c + 1) / 2);
  }
}

// Wheels are taken to turn forward, or at most an eighth of a turn back.
void blend_wheel(uint8_t* out, uint8_t a, uint8_t b, double t) {
  double va = a / 255.0, vb = b / 255.0;
  // Values are fractions of a turn. From 0.9 to 0.3 counts as passing zero, so va becomes -0.1 and
  // halfway is 0.1. From 0.05 to 0.95 is instead a tenth of a turn back.
  if (vb < va - 0.125)
    va -= 1;
  else if (vb > va + 1 - 0.125)
    vb -= 1;
  double v = va + (vb - va) * t;
  if (v < 0) v += 1;
  write_field(out, 1, v);
}

}  // namespace

void snapshot_interpolate(uint8_t out[BIKE_SNAPSHOT_BYTES], const uint8_t a[BIKE_SNAPSHOT_BYTES],
                          const uint8_t b[BIKE_SNAPSHOT_BYTES], double t) {
  if (!std::isfinite(t)) t = 0;
  // Offsets 0..8 hold three 3-byte fields.
  for (int off = 0; off < 9; off += 3) blend_linear(out + off, a + off, b + off, 3, t);
  blend_quaternion(out + 9, a + 9, b + 9, t);
  for (int off = 17; off < 20; off++) blend_linear(out + off, a + off, b + off, 1, t);
  for (int off = 20; off < 26; off += 2) blend_linear(out + off, a + off, b + off, 2, t);
  blend_quaternion(out + 26, a + 26, b + 26, t);
  blend_wheel(out + 34, a[34], b[34], t);
  blend_wheel(out + 35, a[35], b[35], t);
  // The control byte is taken whole from the nearer record, so that a
  // blend never mixes a crashed state with a gear or throttle.
  out[36] = t < 0.5 ? a[36] : b[36];
  blend_linear(out + 37, a + 37, b + 37, 2, t);
}
