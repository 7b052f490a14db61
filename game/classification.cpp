// Race progress, classification, timed races, cut-track penalties and the
// results file.
#include <cstring>
#include <ctime>

#include "bike/bike.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/net_state.h"
#include "game/race.h"
#include "track/track.h"

classification_entry classification[RIDER_SLOTS];
classification_entry final_classification[RIDER_SLOTS];
int classification_count = 0;
int final_classification_count = 0;
int results_final = 0;
int half_way_lap = RACE_NOT_SET;
int final_lap = RACE_NOT_SET;
int race_time_ticks = 0;
int race_laps = 0;

static int course_present() { return checkpoints != nullptr && checkpoint_count > 0 && gate_sequence != nullptr; }

int race_laps_for_gates(int gates) {
  const int F = first_lap_count, N = normal_lap_count;
  if (gates < F) return 0;
  if (N <= 0) return 1;
  return (gates - F) / N + 1;
}

int race_gate_ends_lap(int g) {
  const int F = first_lap_count, N = normal_lap_count;
  int k = g + 1 - F;
  if (k < 0) return 0;
  if (N <= 0) return k == 0;
  return k % N == 0;
}

int race_lap_end_gate(int n) { return first_lap_count - 1 + normal_lap_count * (n - 1); }

int race_gates_passed(const bike* b) { return b->gates_passed; }

int race_gate_time(const bike* b, int n) {
  if (n < 0 || n >= b->gate_times.count) return -1;
  return ((const int32_t*)b->gate_times.data)[n];
}

void race_set_gate_time(bike* b, int n, int tick) {
  if (n < 0 || n > RACE_MAX_GATE_INDEX) return;
  while (b->gate_times.count <= n) {
    int32_t missed = -1;
    if (!array_append(&b->gate_times, &missed)) return;
  }
  ((int32_t*)b->gate_times.data)[n] = tick;
}

void race_set_gates_passed(bike* b, int n) {
  if (n < 0) n = 0;
  if (n < b->gates_passed) b->finished = 0;
  if (b->gate_times.count > n) b->gate_times.count = n;
  b->gates_passed = n;
  b->mishap_state = 0;
}

int race_laps_completed(const bike* b) {
  if (!course_present()) return 0;
  return race_laps_for_gates(b->gates_passed);
}

int race_gate_in_lap(const bike* b) {
  if (!course_present()) return 0;
  const int F = first_lap_count, N = normal_lap_count;
  if (b->gates_passed < F || N <= 0) return b->gates_passed;
  return (b->gates_passed - F) % N + 1;
}

double race_lap_time(const bike* b, int n) {
  int laps = race_laps_completed(b);
  if (n < 0) n = laps;
  if (n <= 0 || n > laps || !course_present()) return 0;
  int end = race_gate_time(b, race_lap_end_gate(n));
  int start = n == 1 ? gate_drop_tick : race_gate_time(b, race_lap_end_gate(n - 1));
  if (end < 0 || start < 0) return 0;
  return (end - start) * TICK_SECONDS;
}

bike* race_leader() {
  if (classification_count <= 0) return nullptr;
  int slot = classification[0].slot;
  return slot >= 0 && slot < RIDER_SLOTS ? rider_bikes[slot] : nullptr;
}

// The gate that ends the final lap; 0 while final_lap is 0.
static int final_gate() { return final_lap == 0 ? 0 : race_lap_end_gate(final_lap); }

int race_is_finished(bike* b) {
  if (b->finished) return 1;
  bike* leader = race_leader();
  if (!leader) return 0;
  int G = final_gate();
  int leader_time = race_gate_time(leader, G);
  if (leader->gates_passed <= G || leader_time < 0) return 0;
  const int F = first_lap_count, N = normal_lap_count;
  int E = 0;
  if (b->gates_passed >= F) E = N > 0 ? F + N * ((b->gates_passed - F) / N) - 1 : F - 1;
  int own = race_gate_time(b, E);
  if (own < 0 || own < leader_time) return 0;
  b->finished = 1;
  return 1;
}

int race_compare_classification(const void* pa, const void* pb) {
  const classification_entry* a = (const classification_entry*)pa;
  const classification_entry* b = (const classification_entry*)pb;
  if (a->gates != b->gates) return b->gates - a->gates;
  if (a->tick == b->tick) return a->slot - b->slot;
  return a->tick < b->tick ? -1 : 1;
}

static int counted(int g) {
  int e = track_sequence_entry(g);
  return e >= 0 && e < TRACK_GATE_MARK;
}

int race_segments_for_gates(int count) {
  const int F = first_lap_count, N = normal_lap_count;
  if (!gate_sequence || count <= 0) return 0;
  int segments = 0;
  if (count < F) {
    for (int j = 0; j < count; j++) segments += counted(j);
    return segments;
  }
  if (N <= 0) return first_lap_counted;
  int rest = (count - F) % N;
  segments = first_lap_counted + ((count - F) / N) * normal_lap_counted;
  for (int j = count - rest; j < count; j++) segments += counted(j);
  return segments;
}

// The online warm-up leaves the local rider out of the field's times.
static int warm_up_local(int slot) {
  return net_socket >= 0 && network_rider_count == NO_SLOT && rider_controls[slot] == RIDER_LOCAL;
}

// Ticks from gate first to gate last when every gate between was taken;
// -1 when it cannot be told.
static int stretch_sample(const bike* b, int first, int last) {
  int t0 = first < 0 ? 0 : race_gate_time(b, first);
  int t1 = race_gate_time(b, last);
  if (t0 < 0 || t1 < 0) return -1;
  for (int g = first + 1; g < last; g++)
    if (race_gate_time(b, g) < 0) return -1;
  return t1 - t0;
}

int race_expected_stretch_time(int first, int last) {
  const int F = first_lap_count, N = normal_lap_count;
  long long sum = 0;
  int samples = 0;
  for (int r = 0; r < classification_count; r++) {
    int slot = classification[r].slot;
    const bike* b = slot >= 0 && slot < RIDER_SLOTS ? rider_bikes[slot] : nullptr;
    if (!b || warm_up_local(slot)) continue;
    int sample = -1;
    if (first < F || N <= 0) {
      sample = stretch_sample(b, first, last);
    } else {
      int f = F + (first - F) % N, l = last + f - first;
      long long lap_sum = 0;
      int laps = 0;
      for (; l < b->gates_passed; f += N, l += N) {
        int d = stretch_sample(b, f, l);
        if (d >= 0) {
          lap_sum += d;
          laps++;
        }
      }
      if (laps > 0) sample = (int)(lap_sum / laps);
    }
    if (sample >= 0) {
      sum += sample;
      samples++;
    }
  }
  return samples > 0 ? (int)(sum / samples) : 7680;
}

// The best lap among laps 2 .. completed: the smallest non-zero lap time,
// the earlier on equal times; the last completed lap when all are 0; 0
// (none) with fewer than 2 laps.
static int best_lap(const bike* b) {
  int laps = race_laps_completed(b);
  if (laps < 2) return 0;
  int best = 0;
  double best_time = 0;
  for (int n = 2; n <= laps; n++) {
    double t = race_lap_time(b, n);
    if (t > 0 && (best == 0 || t < best_time)) {
      best = n;
      best_time = t;
    }
  }
  return best ? best : laps;
}

int race_penalty_ticks(const bike* b) {
  int penalty = 0, last_tick = 0, missed = 0;
  for (int g = 0; g < b->gates_passed; g++) {
    int t = race_gate_time(b, g);
    if (t < 0) {
      missed++;
      continue;
    }
    if (missed > 0) {
      int allowed = race_expected_stretch_time(g - missed - 1, g) + 128;
      if (t - last_tick < allowed) penalty += allowed - (t - last_tick);
      missed = 0;
    }
    last_tick = t;
  }
  return penalty;
}

static bike* row_bike(const classification_entry& row) {
  return row.slot >= 0 && row.slot < RIDER_SLOTS ? rider_bikes[row.slot] : nullptr;
}

static void build_final_result() {
  const int F = first_lap_count, N = normal_lap_count;
  final_classification_count = 0;
  for (int slot = 0; slot < RIDER_SLOTS; slot++) {
    bike* b = rider_bikes[slot];
    if (!b) continue;
    classification_entry row = {slot, b->gates_passed, 0};
    if (b->gates_passed > 0) row.tick = race_gate_time(b, b->gates_passed - 1) < 0 ? 0 : race_gate_time(b, b->gates_passed - 1);
    int P = race_penalty_ticks(b);
    int lap = best_lap(b);
    if (lap > 0 && N > 0) {
      int end = race_gate_time(b, race_lap_end_gate(lap));
      int start = race_gate_time(b, race_lap_end_gate(lap - 1));
      // Without both gate times the lap's length is unknown: no laps are
      // taken off (the whole penalty goes onto the time), rather than a
      // length of 0 or less stripping every lap.
      int B = end >= 0 && start >= 0 ? end - start : 0;
      if (B > 0)
        while (P > B && row.gates > F) {
          row.gates -= N;
          P -= B;
        }
    }
    row.tick += P;
    final_classification[final_classification_count++] = row;
  }
  sort_heap(final_classification, (size_t)final_classification_count, sizeof(classification_entry),
            race_compare_classification);
}

static void split_time(double seconds, int* minutes, int* secs, int* millis) {
  long long ms = (long long)(seconds * 1000.0);
  int negative = ms < 0;
  if (negative) ms = -ms;
  *minutes = (int)(ms / 60000) * (negative ? -1 : 1);
  *secs = (int)(ms / 1000 % 60);
  *millis = (int)(ms % 1000);
}

static int write_results(stream* s) {
  int ok = vfs_printf(s, "Time=%.2f|Laps=%d|Track=%s|Date=%ld\r\n", race_time_ticks * TICK_SECONDS, race_laps,
                      current_track ? current_track : "", (long)time(nullptr)) >= 0;
  ok &= vfs_printf(s, "%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time", "BLap",
                   "Best Time") >= 0;
  for (int r = 0; r < final_classification_count; r++) {
    bike* b = row_bike(final_classification[r]);
    if (!b || !b->finished) continue;
    int m, sec, ms;
    split_time((final_classification[r].tick - gate_drop_tick) * TICK_SECONDS, &m, &sec, &ms);
    ok &= vfs_printf(s, "%4s | %12s | %4d | %3d:%02d.%03d | ", bike_number(b), bike_model_name(b),
                     race_laps_for_gates(final_classification[r].gates), m, sec, ms) >= 0;
    int lap = best_lap(b);
    split_time(lap ? race_lap_time(b, lap) : 0, &m, &sec, &ms);
    ok &= vfs_printf(s, "%4d | %3d:%02d.%03d\r\n", lap, m, sec, ms) >= 0;
  }
  for (int r = 0; r < final_classification_count; r++) {
    bike* b = row_bike(final_classification[r]);
    if (!b || !b->finished) continue;
    ok &= vfs_printf(s, "\r\n%d\r\n", b->gates_passed) >= 0;
    for (int g = 0; g < b->gates_passed; g++) {
      int t = race_gate_time(b, g);
      if (t < 0)
        ok &= vfs_printf(s, "%8d", -1) >= 0;
      else
        ok &= vfs_printf(s, "%8.3f", (t - gate_drop_tick) * TICK_SECONDS) >= 0;
      // One line per lap: the next gate lies in the same lap unless this
      // gate ended one.
      int next_same_lap = g + 1 < b->gates_passed && !race_gate_ends_lap(g);
      ok &= vfs_puts(s, next_same_lap ? " " : "\r\n") >= 0;
    }
  }
  return ok;
}

int race_write_results(const char* name) {
  char temp[512];
  snprintf(temp, sizeof temp, "%.400s.tmp", name);
  stream* s = vfs_open(temp, "wb");
  if (!s) {
    msg_printf("Can't open \"%.400s\"", name);
    return 0;
  }
  int ok = write_results(s);
  ok = vfs_close_checked(s) && ok;
  if (ok && !vfs_rename_replace(temp, name)) ok = 0;
  if (!ok) msg_printf("Can't write \"%.400s\"", name);
  return ok;
}

void race_update_classification() {
  if (results_final) return;
  classification_count = 0;
  for (int slot = 0; slot < RIDER_SLOTS; slot++) {
    bike* b = rider_bikes[slot];
    if (!b) continue;
    int t = b->gates_passed > 0 ? race_gate_time(b, b->gates_passed - 1) : 0;
    classification[classification_count++] = {slot, b->gates_passed, t < 0 ? 0 : t};
  }
  sort_heap(classification, (size_t)classification_count, sizeof(classification_entry), race_compare_classification);
  if (classification_count == 0) return;

  const int leader_laps = race_laps_for_gates(classification[0].gates);
  if (half_way_lap == RACE_NOT_SET && current_tick >= race_time_ticks / 2) half_way_lap = leader_laps + 1;
  if (current_tick >= race_time_ticks) {
    if (final_lap == RACE_NOT_SET) {
      final_lap = leader_laps + race_laps + 1;
    } else {
      int lap = final_lap - race_laps;
      int g = lap == 0 ? 0 : race_lap_end_gate(lap);
      for (int r = 0; r < classification_count; r++) {
        bike* b = row_bike(classification[r]);
        int t = b ? race_gate_time(b, g) : -1;
        if (t > 0 && t < race_time_ticks) {
          final_lap++;
          break;
        }
      }
    }
  }

  for (int r = 0; r < classification_count; r++) {
    int slot = classification[r].slot;
    bike* b = row_bike(classification[r]);
    if (!b) continue;
    if (race_is_finished(b)) continue;
    if (net_socket >= 0) {
      if (slot != own_slot && TICK_SECONDS * (current_tick - last_update_tick[slot]) >= 1) continue;
      if (network_rider_count == NO_SLOT && rider_controls[slot] == RIDER_LOCAL) continue;
    }
    return;
  }

  build_final_result();
  if (final_classification_count > 0) {
    bike* first = row_bike(final_classification[0]);
    if (first && first->finished) race_write_results("@results.txt");
  }
  results_final = 1;
  race_update_series();
}
