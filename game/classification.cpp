// Race progress, classification, timed races, cut-track penalties and the
// results file.
#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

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

int race_gate_reach() {
  if (!course_present() || normal_lap_count <= 0) return 0;
  // The laps a rider can complete: a lap race's own; in a timed race those
  // on the clock, then the lap under way when it ran out, the race's laps
  // and the one the clock rule may add. Two more are the margin for a
  // rider whose client saw the end a little later.
  const long long laps = std::max(race_laps, 0) + (race_time_ticks > 0 ? RACE_MAX_LAPS + 2LL : 0) + 2;
  return (int)std::min<long long>(first_lap_count + normal_lap_count * (laps - 1), RACE_MAX_GATE_INDEX + 1LL);
}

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

namespace {

// One classified rider's gate list as the stretch samples read it, with
// the indices of its missed gates, so that "every gate between was taken"
// is one search instead of a walk over the stretch.
struct stretch_rider {
  const bike* b;
  int passed, count;        // gates passed, entries of the gate-time list
  std::vector<int> missed;  // list indices without a time, ascending
};

// What the penalty walks of one result share: the field's gate lists, read
// once, and the expected times of the lap stretches asked so far. A lap
// stretch's answer depends only on where it lies in the lap and how long it
// is, so a rider who cuts the same corner every lap costs one scan of the
// field, not one per lap.
struct stretch_field {
  bool built = false;
  std::vector<stretch_rider> riders;
  std::map<std::pair<int, long long>, int> lap_stretches;  // (place in the lap, length) -> ticks
  long long* visited = nullptr;  // gates looked at, when counted
};

void count_visits(stretch_field* f, long long n) {
  if (f->visited) *f->visited += n;
}

void build_field(stretch_field* f) {
  f->built = true;
  for (int r = 0; r < classification_count; r++) {
    int slot = classification[r].slot;
    const bike* b = slot >= 0 && slot < RIDER_SLOTS ? rider_bikes[slot] : nullptr;
    if (!b || warm_up_local(slot)) continue;
    stretch_rider rider{b, b->gates_passed, b->gate_times.count, {}};
    const int32_t* t = (const int32_t*)b->gate_times.data;
    for (int g = 0; g < rider.count; g++)
      if (t[g] < 0) rider.missed.push_back(g);
    count_visits(f, rider.count);
    f->riders.push_back(std::move(rider));
  }
}

// Ticks from gate first to gate last when every gate between was taken;
// -1 when it cannot be told.
int stretch_sample(stretch_field* f, const stretch_rider& r, long long first, long long last) {
  count_visits(f, 1);
  if (last < 0 || last >= r.count || first >= r.count) return -1;
  int t0 = first < 0 ? 0 : race_gate_time(r.b, (int)first);
  int t1 = race_gate_time(r.b, (int)last);
  if (t0 < 0 || t1 < 0) return -1;
  if (first + 1 < last) {
    if (first + 1 < 0) return -1;  // a gate before the first has no time
    auto m = std::upper_bound(r.missed.begin(), r.missed.end(), first);
    if (m != r.missed.end() && *m < last) return -1;
  }
  return t1 - t0;
}

int expected_stretch(stretch_field* f, int first, int last) {
  const int F = first_lap_count, N = normal_lap_count;
  if (!f->built) build_field(f);
  const bool in_laps = first >= F && N > 0;
  const std::pair<int, long long> key(in_laps ? (first - F) % N : 0, (long long)last - first);
  if (in_laps) {
    auto known = f->lap_stretches.find(key);
    if (known != f->lap_stretches.end()) return known->second;
  }
  long long sum = 0;
  int samples = 0;
  for (const stretch_rider& r : f->riders) {
    int sample = -1;
    if (!in_laps) {
      sample = stretch_sample(f, r, first, last);
    } else {
      // Every lap's copy of the stretch, from the first normal lap on; none
      // past the rider's gates or his gate-time list.
      const long long end = std::min(r.passed, r.count);
      long long lap_sum = 0;
      int laps = 0;
      for (long long s = F + key.first, l = s + key.second; l < end; s += N, l += N) {
        int d = stretch_sample(f, r, s, l);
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
  const int ticks = samples > 0 ? (int)(sum / samples) : 7680;
  if (in_laps) f->lap_stretches[key] = ticks;
  return ticks;
}

int penalty_ticks(const bike* b, stretch_field* f) {
  long long penalty = 0;
  int last_tick = 0, missed = 0;
  // Past the gate-time list every gate is missed and none is taken, so
  // nothing there adds to the penalty.
  const int end = std::min(b->gates_passed, b->gate_times.count);
  const int32_t* times = (const int32_t*)b->gate_times.data;
  count_visits(f, end);
  for (int g = 0; g < end; g++) {
    int t = times[g];
    if (t < 0) {
      missed++;
      continue;
    }
    if (missed > 0) {
      long long allowed = expected_stretch(f, g - missed - 1, g) + 128LL;
      if (t - last_tick < allowed) penalty += allowed - (t - last_tick);
      missed = 0;
    }
    last_tick = t;
  }
  return penalty < INT_MAX ? (int)penalty : INT_MAX;
}

}  // namespace

int race_expected_stretch_time(int first, int last) {
  stretch_field f;
  return expected_stretch(&f, first, last);
}

int race_penalty_ticks(const bike* b, long long* gates_visited) {
  stretch_field f;
  f.visited = gates_visited;
  return penalty_ticks(b, &f);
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

static bike* row_bike(const classification_entry& row) {
  return row.slot >= 0 && row.slot < RIDER_SLOTS ? rider_bikes[row.slot] : nullptr;
}

static void build_final_result() {
  const int F = first_lap_count, N = normal_lap_count;
  final_classification_count = 0;
  stretch_field field;
  for (int slot = 0; slot < RIDER_SLOTS; slot++) {
    bike* b = rider_bikes[slot];
    if (!b) continue;
    classification_entry row = {slot, b->gates_passed, 0};
    if (b->gates_passed > 0) row.tick = race_gate_time(b, b->gates_passed - 1) < 0 ? 0 : race_gate_time(b, b->gates_passed - 1);
    int P = penalty_ticks(b, &field);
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
    row.tick = (int)std::min<long long>((long long)row.tick + P, INT_MAX);
    final_classification[final_classification_count++] = row;
  }
  sort_heap(final_classification, (size_t)final_classification_count, sizeof(classification_entry),
            race_compare_classification);
}

// Minutes (as text, so that a time below a minute keeps its sign: "-0"),
// seconds and milliseconds of a time, truncated to the millisecond.
static void split_time(double seconds, char minutes[24], int* secs, int* millis) {
  long long ms = (long long)(seconds * 1000.0);
  int negative = ms < 0;
  if (negative) ms = -ms;
  snprintf(minutes, 24, "%s%lld", negative ? "-" : "", ms / 60000);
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
    char m[24];
    int sec, ms;
    split_time((final_classification[r].tick - gate_drop_tick) * TICK_SECONDS, m, &sec, &ms);
    ok &= vfs_printf(s, "%4s | %12s | %4d | %3s:%02d.%03d | ", bike_number(b), bike_model_name(b),
                     race_laps_for_gates(final_classification[r].gates), m, sec, ms) >= 0;
    int lap = best_lap(b);
    split_time(lap ? race_lap_time(b, lap) : 0, m, &sec, &ms);
    ok &= vfs_printf(s, "%4d | %3s:%02d.%03d\r\n", lap, m, sec, ms) >= 0;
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
  // Named as the player finds it in the home folder, not as the data index
  // knows it.
  const char* shown = name[0] == '@' ? name + 1 : name;
  char temp[1024];
  stream* s = vfs_open_temp(name, temp, sizeof temp);
  if (!s) {
    msg_printf("Can't open \"%.400s\"", shown);
    return 0;
  }
  int ok = write_results(s);
  ok = vfs_commit_temp(s, temp, name, ok);
  if (!ok) msg_printf("Can't write \"%.400s\"", shown);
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
