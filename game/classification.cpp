// Race progress, classification, timed races, cut-track penalties and the
// results file.
#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "bike/bike.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/net_state.h"
#include "game/race.h"
#include "game/replay.h"
#include "platform/norl.h"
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

// A stretch as the field's times answer it. A lap stretch's answer depends
// only on where it lies in the lap and how long it is (every lap's copy of it
// is a sample), so it is keyed by those; a first-lap stretch by its gates.
struct stretch_key {
  bool lap;
  long long a, b;  // lap: place in the lap and length; otherwise first and last gate
  bool operator<(const stretch_key& o) const {
    if (lap != o.lap) return lap < o.lap;
    return a != o.a ? a < o.a : b < o.b;
  }
  bool operator==(const stretch_key& o) const { return lap == o.lap && a == o.a && b == o.b; }
};

stretch_key key_of(int first, int last) {
  const int F = first_lap_count, N = normal_lap_count;
  if (first >= F && N > 0) return {true, (first - F) % N, (long long)last - first};
  return {false, first, last};
}

// The field's expected times of a set of stretches, answered together: one
// pass over each classified rider's gates serves every stretch asked, so the
// work is the field's gates plus stretches times riders, whatever the pattern
// of missed gates that asked them.
struct stretch_answers {
  std::vector<stretch_key> keys;  // sorted, unique
  std::vector<int> ticks;         // per key
  long long* visited = nullptr;   // gates and stretches looked at, when counted

  int find(int first, int last) const {
    const stretch_key k = key_of(first, last);
    auto at = std::lower_bound(keys.begin(), keys.end(), k);
    return at != keys.end() && *at == k ? ticks[(size_t)(at - keys.begin())] : 7680;
  }
};

void count_visits(const stretch_answers* s, long long n) {
  if (s->visited) *s->visited += n;
}

// The difference of gate last and gate first (first below 0 reads as tick 0)
// when both were taken and every gate between as well.
bool stretch_sample(const int32_t* t, int count, const std::vector<int>& missed, long long first, long long last,
                    long long* ticks) {
  if (last < 0 || last >= count || first >= count) return false;
  const long long t0 = first < 0 ? 0 : t[first], t1 = t[last];
  if (t0 < 0 || t1 < 0) return false;
  if (first + 1 < last) {
    if (first + 1 < 0) return false;  // a gate before the first has no time
    auto m = std::upper_bound(missed.begin(), missed.end(), first);
    if (m != missed.end() && *m < last) return false;
  }
  *ticks = t1 - t0;
  return true;
}

// Gate indices 0..n-1 ordered by a key of 0..n-1, the largest first (-1:
// left out).
void order_by_key(const std::vector<int>& key, std::vector<int>* order) {
  const size_t n = key.size();
  std::vector<int> first(n + 1, 0);
  for (int k : key)
    if (k >= 0) first[n - 1 - (size_t)k + 1]++;
  for (size_t i = 1; i <= n; i++) first[i] += first[i - 1];
  order->assign((size_t)first[n], 0);
  for (size_t g = 0; g < n; g++)
    if (key[g] >= 0) (*order)[(size_t)first[n - 1 - (size_t)key[g]]++] = (int)g;
}

// One rider's samples of every lap stretch of length 1 or more. A lap copy
// (s, s + len) counts when s and s + len lie in one run of taken gates from
// gate F on: s then has at least len taken gates ahead of it, and s + len at
// least len behind it. Taking the stretches longest first, the gates that
// qualify only grow, so running sums per place in the lap give every
// stretch's copies at once: the ends' ticks less the starts' ticks.
void lap_samples(const int32_t* t, int end, const std::vector<size_t>& longest_first,
                 const std::vector<stretch_key>& keys, std::vector<long long>* sum, std::vector<int>* samples,
                 stretch_answers* s) {
  const int F = first_lap_count, N = normal_lap_count;
  const int n = end - F;
  if (n <= 0) return;
  std::vector<int> ahead((size_t)n, -1), behind((size_t)n, -1);
  for (int g = 0, start = -1; g < end; g++) {
    if (t[g] < 0) {
      start = -1;
      continue;
    }
    if (start < 0) start = g;
    if (g >= F) behind[(size_t)(g - F)] = g - std::max(start, F);
  }
  for (int g = end - 1, last = -1; g >= F; g--) {
    if (t[g] < 0) {
      last = -1;
      continue;
    }
    if (last < 0) last = g;
    ahead[(size_t)(g - F)] = last - g;
  }
  std::vector<int> starts, ends;
  order_by_key(ahead, &starts);
  order_by_key(behind, &ends);
  count_visits(s, 3LL * end);
  std::vector<long long> start_sum((size_t)N, 0), end_sum((size_t)N, 0);
  std::vector<int> copies((size_t)N, 0);
  size_t si = 0, ei = 0;
  for (size_t k : longest_first) {
    const long long len = keys[k].b;
    for (; si < starts.size() && ahead[(size_t)starts[si]] >= len; si++) {
      const int i = starts[si];
      start_sum[(size_t)(i % N)] += t[F + i];
      copies[(size_t)(i % N)]++;
    }
    for (; ei < ends.size() && behind[(size_t)ends[ei]] >= len; ei++) {
      const int i = ends[ei];
      end_sum[(size_t)(i % N)] += t[F + i];
    }
    const size_t p = (size_t)keys[k].a;
    if (copies[p] == 0) continue;
    const long long sample = (end_sum[(size_t)((keys[k].a + len) % N)] - start_sum[p]) / copies[p];
    if (sample >= 0) {
      (*sum)[k] += sample;
      (*samples)[k]++;
    }
  }
  count_visits(s, (long long)longest_first.size());
}

// Every key's expected ticks: over the classified riders (online during
// warm-up the local rider is left out), the mean of their samples; 7680
// (60 s) without one. A rider's sample of a lap stretch is the mean of its
// lap copies' differences.
void answer_stretches(stretch_answers* s) {
  const int F = first_lap_count, N = normal_lap_count;
  std::sort(s->keys.begin(), s->keys.end());
  s->keys.erase(std::unique(s->keys.begin(), s->keys.end()), s->keys.end());
  const size_t K = s->keys.size();
  std::vector<long long> sum(K, 0);
  std::vector<int> samples(K, 0);
  std::vector<size_t> longest_first;
  for (size_t k = 0; k < K; k++)
    if (s->keys[k].lap && s->keys[k].b >= 1) longest_first.push_back(k);
  std::stable_sort(longest_first.begin(), longest_first.end(),
                   [&](size_t x, size_t y) { return s->keys[x].b > s->keys[y].b; });
  long long plain_reach = 0;  // past the last gate of every first-lap stretch
  for (const stretch_key& key : s->keys)
    if (!key.lap) plain_reach = std::max(plain_reach, key.b + 1);
  std::vector<int> missed;
  for (int r = 0; r < classification_count; r++) {
    const int slot = classification[r].slot;
    const bike* b = slot >= 0 && slot < RIDER_SLOTS ? rider_bikes[slot] : nullptr;
    if (!b || warm_up_local(slot)) continue;
    const int32_t* t = (const int32_t*)b->gate_times.data;
    const int count = b->gate_times.count;
    const int end = std::min(b->gates_passed, count);
    // Only first-lap stretches look between their gates.
    const int reach = (int)std::min<long long>(count, plain_reach);
    missed.clear();
    for (int g = 0; g < reach; g++)
      if (t[g] < 0) missed.push_back(g);
    count_visits(s, reach);
    if (!longest_first.empty()) lap_samples(t, end, longest_first, s->keys, &sum, &samples, s);
    for (size_t k = 0; k < K; k++) {
      const stretch_key& key = s->keys[k];
      if (key.lap && key.b >= 1) continue;
      long long sample = -1, d;
      if (!key.lap) {
        count_visits(s, 1);
        if (stretch_sample(t, count, missed, key.a, key.b, &d)) sample = d;
      } else {
        // A stretch of no length or backwards (only ever asked from
        // outside the penalty walk): every lap copy in turn.
        long long lap_sum = 0;
        int laps = 0;
        for (long long f = F + key.a, l = f + key.b; l < end; f += N, l += N) {
          count_visits(s, 1);
          if (stretch_sample(t, count, missed, f, l, &d)) {
            lap_sum += d;
            laps++;
          }
        }
        if (laps > 0) sample = lap_sum / laps;
      }
      if (sample >= 0) {
        sum[k] += sample;
        samples[k]++;
      }
    }
  }
  s->ticks.resize(K);
  for (size_t k = 0; k < K; k++) s->ticks[k] = samples[k] > 0 ? (int)(sum[k] / samples[k]) : 7680;
}

// The stretches a rider's penalty walk asks: each run of missed gates with
// the taken gate before it and the one that ends it.
template <typename Stretch>
void walk_stretches(const bike* b, Stretch&& stretch) {
  int missed = 0;
  // Past the gate-time list every gate is missed and none is taken, so
  // nothing there adds to the penalty.
  const int end = std::min(b->gates_passed, b->gate_times.count);
  const int32_t* times = (const int32_t*)b->gate_times.data;
  for (int g = 0; g < end; g++) {
    if (times[g] < 0) {
      missed++;
      continue;
    }
    stretch(g, missed, times[g]);
    missed = 0;
  }
}

void ask_stretches(const bike* b, stretch_answers* s) {
  count_visits(s, std::min(b->gates_passed, b->gate_times.count));
  walk_stretches(b, [&](int g, int missed, int) {
    if (missed > 0) s->keys.push_back(key_of(g - missed - 1, g));
  });
}

int penalty_ticks(const bike* b, const stretch_answers& s) {
  long long penalty = 0;
  int last_tick = 0;
  walk_stretches(b, [&](int g, int missed, int t) {
    if (missed > 0) {
      const long long allowed = s.find(g - missed - 1, g) + 128LL;
      if (t - last_tick < allowed) penalty += allowed - (t - last_tick);
    }
    last_tick = t;
  });
  return penalty < INT_MAX ? (int)penalty : INT_MAX;
}

}  // namespace

int race_expected_stretch_time(int first, int last) {
  stretch_answers s;
  s.keys.push_back(key_of(first, last));
  answer_stretches(&s);
  return s.ticks[0];
}

int race_penalty_ticks(const bike* b, long long* gates_visited) {
  stretch_answers s;
  s.visited = gates_visited;
  ask_stretches(b, &s);
  if (!s.keys.empty()) answer_stretches(&s);
  return penalty_ticks(b, s);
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
  // Every rider's stretches are asked first and answered together.
  stretch_answers field;
  for (int slot = 0; slot < RIDER_SLOTS; slot++)
    if (rider_bikes[slot]) ask_stretches(rider_bikes[slot], &field);
  if (!field.keys.empty()) answer_stretches(&field);
  for (int slot = 0; slot < RIDER_SLOTS; slot++) {
    bike* b = rider_bikes[slot];
    if (!b) continue;
    classification_entry row = {slot, b->gates_passed, 0};
    if (b->gates_passed > 0) row.tick = race_gate_time(b, b->gates_passed - 1) < 0 ? 0 : race_gate_time(b, b->gates_passed - 1);
    int P = penalty_ticks(b, field);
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

  // Progress a Skip jumped over is short of the race's: no result of it.
  if (replay_watched() && !replay_progress_judged()) return;
  build_final_result();
  if (final_classification_count > 0) {
    bike* first = row_bike(final_classification[0]);
    // A watched replay's riders are judged from poses rounded into its
    // frames and read a tick after the race judged them, so its result is
    // near the race's but not it: results.txt stays the race's own.
    if (first && first->finished && replay_watched())
      norl_log("The replay's result is shown, not written: results.txt stays the race's own\n");
    else if (first && first->finished)
      race_write_results("@results.txt");
  }
  results_final = 1;
  race_update_series();
}
