// Races with known results: riders posed at the gates at chosen ticks, run
// through race start and the race tick on a course of six gates on a flat
// field, and the "results.txt" the race writes read back and compared with
// figures worked by hand from the classification rules: the finish order,
// the laps, the total and best-lap times, and the cut-track penalties.
//
// The riders are built-in robots made into posed riders once the race has
// started, as a replay's riders are: the physics leaves them where they are
// put, and the course step judges their front wheels at the gates. A rider
// is put just past a gate at a tick of its script and waits there until the
// next; so each gate time is exactly the scripted one.
//
// The course: checkpoints 0..5 on a ring, radius 12 ft; the first lap and
// every later lap are "1 2 3 4 5 0" (F = N = 6). Gate 5 ends lap 1, gate 11
// lap 2, gate 17 lap 3, gate 23 lap 4. Times below are seconds after the
// gate drop D (128 ticks a second); a lap's time counts from the drop for
// lap 1, otherwise from the gate that ended the lap before.
//
// The rules the working uses:
// - A gate taken after m > 0 missed gates allows the stretch from the last
//   gate taken (tick 0 when none) the field's mean time for it plus 1 s;
//   a rider who was quicker gets the difference as penalty. A rider's
//   sample of a first-lap stretch (its first gate below F) is its own time
//   over it when it took every gate of it; of a later stretch, the mean of
//   its times over every lap's copy of the stretch within its gates. No
//   sample at all: 60 s.
// - A penalty larger than the rider's best lap (laps 2 on; the smallest
//   time, the earlier on equal times) takes whole laps off, one best lap of
//   penalty each, while more than the first lap is left; the rest goes onto
//   the time.
// - A rider finishes at the line that completes the final lap, or at the
//   first line he crosses once the leader has finished. The result is final
//   when every rider has finished.
#include <gtest/gtest.h>
#include <ode/ode.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/net_state.h"
#include "game/race.h"
#include "tests/track/track_fixture.h"
#include "track/track.h"

namespace {

const char TRACK[] = "scripted_ring";

// Race start seeds the robot-order draw with the tick of the race it ends
// (0 here): 79 draws of MT19937 shuffle the roster, and the 80th,
// 1932520490, sets the drop at (13 + 2 x 1932520490 / 2^32) s = 1779 ticks.
// Only the timed race and a stretch from tick 0 that nobody rode depend on
// it.
const int DROP = 1779;

struct pass {
  int gate;
  double seconds;  // after the drop
};

// Gates first..last, the first at `at` seconds, then one every `every`.
std::vector<pass> steady(int first, int last, double at, double every) {
  std::vector<pass> out;
  for (int g = first; g <= last; g++) out.push_back({g, at + every * (g - first)});
  return out;
}

std::vector<pass> operator+(std::vector<pass> a, const std::vector<pass>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct rider {
  int number;  // built-in robot: 20 rides a kx125, 25 a yz125, 30 a cr125, 35 an rm125
  std::vector<pass> passes;
};

// A row of the result (or, when the race is not final, of the
// classification), in order.
struct row {
  int number;
  const char* bike;
  int gates;       // gates passed, as the course step counts them
  int laps;        // after penalties
  double line;     // time of the last gate passed
  double penalty;  // what is left after laps were taken off
  int best_lap;
  double best;
};

struct race_case {
  const char* name;
  int laps;
  int race_ticks;  // 0: a lap race
  std::vector<rider> riders;  // slot 0, 1, ...
  bool final;
  std::vector<row> rows;
  int half_way_lap, final_lap;  // after the race
  double run_seconds;           // how long after the drop the race runs at most
};

// Worked by hand; each case's figures are derived in its comment.
std::vector<race_case> cases() {
  std::vector<race_case> c;

  // Two gates skipped in lap 1, two laps. Riders 20 and 25 take every
  // gate, every 5 and 6 s. Rider 30 goes from gate 0 (4 s) straight to
  // gate 3 (9 s), then every 5 s to gate 11 (49 s).
  // Stretch 0..3: rider 20 took 20 - 5 = 15 s, rider 25 24 - 6 = 18 s;
  // mean 16.5 s, allowed 17.5 s; rider 30 took 5 s: 12.5 s of penalty.
  // Its only lap from lap 2 on, 49 - 19 = 30 s, is more than that: no lap
  // is taken off. First over the line at 49 s, it is classified at
  // 61.5 s, behind rider 20's 60 s.
  c.push_back({"two gates skipped in lap 1",
               2,
               0,
               {{25, steady(0, 11, 6, 6)},
                {30, steady(0, 0, 4, 0) + steady(3, 11, 9, 5)},
                {20, steady(0, 11, 5, 5)}},
               true,
               {{20, "kx125", 12, 2, 60, 0, 2, 30},
                {30, "cr125", 12, 2, 49, 12.5, 2, 30},
                {25, "yz125", 12, 2, 72, 0, 2, 36}},
               1,
               2,
               200});

  // Skips in two laps, three laps. Rider 20: every 5 s to gate 11
  // (60 s), then every 6 s (gate 17 at 96 s). Rider 25: every 6 s. Rider
  // 30: gates 0, 1 at 4, 8 s, skips 2, gate 3 at 12, then every 5 s to
  // gate 13 (62 s), skips 14 and 15, gate 16 at 66 s and 17 at 80 s.
  // Stretch 1..3 (lap 1): rider 20 10 s, rider 25 12 s; mean 11 s,
  // allowed 12 s; rider 30 took 4 s: 8 s.
  // Stretch 13..16 (lap 3): its copies are 7..10 and 13..16. Rider 20:
  // 55 - 40 = 15 s and 90 - 72 = 18 s, mean 16.5 s; rider 25: 18 s and
  // 18 s; rider 30 took every gate of 7..10, 47 - 32 = 15 s, its only
  // copy. Mean (16.5 + 18 + 15) / 3 = 16.5 s, allowed 17.5 s; rider 30
  // took 66 - 62 = 4 s: 13.5 s. Penalty 21.5 s.
  // Rider 30's laps: lap 2 52 - 22 = 30 s, lap 3 80 - 52 = 28 s, best
  // lap 3, more than 21.5 s: the penalty goes onto 80 s, 101.5 s.
  // Rider 20: laps of 30 and 36 s, best lap 2; rider 25: 36 and 36, the
  // earlier, lap 2.
  c.push_back({"gates skipped in two laps",
               3,
               0,
               {{30, steady(0, 1, 4, 4) + steady(3, 13, 12, 5) + steady(16, 16, 66, 0) + steady(17, 17, 80, 0)},
                {25, steady(0, 17, 6, 6)},
                {20, steady(0, 11, 5, 5) + steady(12, 17, 66, 6)}},
               true,
               {{20, "kx125", 18, 3, 96, 0, 2, 30},
                {30, "cr125", 18, 3, 80, 21.5, 3, 28},
                {25, "yz125", 18, 3, 108, 0, 2, 36}},
               2,
               3,
               200});

  // Two of every three gates cut, three laps. Rider 30 takes only
  // gates 2, 5, 8, 11, 14 and 17, 6 s apart from 6 s; riders 20 and 25
  // take every gate, every 5 and 6 s.
  // The finish goes by gates, before penalties: rider 30 ends its third
  // lap at 36 s as the leader, and every other rider finishes at its next
  // line. Rider 25 crosses it in that same tick (its gate 5), in a later
  // slot: not before the leader, so it finishes with 1 lap. Rider 20 ends
  // lap 2 at gate 11, 60 s, and the result is final.
  // Rider 30's stretches, allowed the field's mean plus 1 s:
  // - tick 0 to gate 2: the field's gate-2 ticks are D + 15 s and D + 18 s,
  //   allowed D + 17.5 s, rider 30's is D + 6 s (D falls out): 11.5 s;
  // - 2..5: 15 and 18 s, allowed 17.5 s, rider 30 took 6 s: 11.5 s;
  // - 5..8 (it starts in lap 1): rider 20 alone, 45 - 30 = 15 s; 10 s;
  // - 8..11, copies 8..11 and 14..17: rider 20's 8..11, 15 s; 10 s;
  // - 11..14, copies 11..14 and 17..20: nobody took one, so 60 s is
  //   expected, 61 s allowed: 55 s;
  // - 14..17: as 8..11, 10 s.
  // Penalty 108 s. Rider 30's laps 2 and 3 are 12 s each, best lap 2 (the
  // earlier): 12 s off twice takes it from 18 gates to 6, the first lap
  // alone, with 84 s left: 36 + 84 = 120 s, behind rider 25's one lap at
  // 36 s.
  c.push_back({"two of every three gates cut",
               3,
               0,
               {{20, steady(0, 17, 5, 5)},
                {30, {{2, 6}, {5, 12}, {8, 18}, {11, 24}, {14, 30}, {17, 36}}},
                {25, steady(0, 17, 6, 6)}},
               true,
               {{20, "kx125", 12, 2, 60, 0, 2, 30},
                {25, "yz125", 6, 1, 36, 0, 0, 0},
                {30, "cr125", 18, 1, 36, 84, 2, 12}},
               2,
               3,
               200});

  // A lapped rider, three laps. Rider 20 leads, every 5 s: it
  // finishes at gate 17, 90 s, and a pass of gate 18 at 95 s is not
  // counted. Rider 25, every 6 s, finishes its third lap at 108 s. Rider
  // 35, every 11 s, ended lap 1 at 66 s, before the leader finished, and
  // is in lap 2 at 90 s; its next line, gate 11 at 132 s, finishes it with
  // 2 laps (lap 2: 66 s). The gate 12 it would reach at 143 s is never
  // ridden: the result is final at 132 s.
  c.push_back({"a lapped rider finishes after the leader",
               3,
               0,
               {{35, steady(0, 12, 11, 11)}, {25, steady(0, 17, 6, 6)}, {20, steady(0, 18, 5, 5)}},
               true,
               {{20, "kx125", 18, 3, 90, 0, 2, 30},
                {25, "yz125", 18, 3, 108, 0, 2, 36},
                {35, "rm125", 12, 2, 132, 0, 2, 66}},
               2,
               3,
               200});

  // A timed race of 12000 ticks (93.75 s) plus 1 lap; the drop at
  // 1779. Rider 20 every 5 s from 5 s, rider 25 every 6 s from 6.5 s,
  // rider 35 every 8 s from 8.25 s.
  // Half way, tick 6000 (32.98 s after the drop): the first gate after it
  // is rider 20's gate 6 at 35 s (rider 25's next is at 36.5 s, rider
  // 35's at 40.25 s); the leader has completed 1 lap: the half-way lap is 2.
  // Time out, tick 12000 (79.85 s): before it the riders passed gates at
  // 75, 78.5 and 72.25 s; the first after it is rider 20's gate 15 at
  // 80 s (tick 12019). The leader has 16 gates, 2 laps: the final lap is
  // 2 + 1 (the lap under way) + 1 = 4. Nobody ended lap 3 (gate 17) before
  // the time ran out (rider 20 does at 90 s), so it stays 4.
  // Rider 20 ends lap 4 at gate 23, 120 s. Rider 25 ends its lap 4 at
  // 144.5 s. Rider 35 is in lap 3 at 120 s and finishes at its gate 17,
  // 144.25 s, with 3 laps. Laps from lap 2 on are 30, 36 and 48 s.
  c.push_back({"a timed race plus a lap",
               1,
               12000,
               {{35, steady(0, 17, 8.25, 8)}, {20, steady(0, 23, 5, 5)}, {25, steady(0, 23, 6.5, 6)}},
               true,
               {{20, "kx125", 24, 4, 120, 0, 2, 30},
                {25, "yz125", 24, 4, 144.5, 0, 2, 36},
                {35, "rm125", 18, 3, 144.25, 0, 2, 48}},
               2,
               4,
               200});

  // A rider who never moves, two laps. Riders 20 and 25 finish at
  // 60 and 72 s; rider 30 stays at the start with no gate. A result is
  // final only when every rider has finished, so nothing is written,
  // however long the others wait; the classification has rider 30 last.
  c.push_back({"a rider who never moves",
               2,
               0,
               {{30, {}}, {20, steady(0, 11, 5, 5)}, {25, steady(0, 11, 6, 6)}},
               false,
               {{20, "kx125", 12, 2, 60, 0, 2, 30},
                {25, "yz125", 12, 2, 72, 0, 2, 36},
                {30, "cr125", 0, 0, 0, 0, 0, 0}},
               1,
               2,
               150});

  // The whole field misses gate 0, as when a start pad lies beside it:
  // two laps, riders 20 and 25 go from the start to gate 1 (10 and 12 s),
  // then every 5 and 6 s. Nobody rode tick 0 to gate 1 through gate 0, so
  // 60 s is expected and 61 s (7808 ticks) allowed, from tick 0: the drop
  // (1779) counts here. Rider 20's gate 1 is at 1779 + 1280 = 3059: 4749
  // ticks of penalty, more than its lap 2 (30 s, 3840 ticks), which is
  // taken off: 1 lap, 909 ticks left on its 60 s. Rider 25's gate 1 at
  // 1779 + 1536 = 3315: 4493 ticks, less than its lap 2 (36 s, 4608): onto
  // its 72 s. Rider 25 is classified first.
  c.push_back({"the whole field misses gate 0",
               2,
               0,
               {{20, steady(1, 11, 10, 5)}, {25, steady(1, 11, 12, 6)}},
               true,
               {{25, "yz125", 12, 2, 72, 4493 / 128.0, 2, 36},
                {20, "kx125", 12, 1, 60, 909 / 128.0, 2, 30}},
               1,
               2,
               200});
  return c;
}

// ---- the course on a flat field

void write_course_track(const std::string& folder) {
  terrain_test::make_track(folder, 6, 2.0f, 10.0f, 10.0f, [](int, int) { return 0; });
  // A ring of 80 ft about the field's middle; the bikes start at the
  // middle, far from every gate.
  std::string gates = "checkpoints:\n";
  for (int k = 0; k < 6; k++) {
    const double a = k * M_PI / 3;
    char line[160];
    snprintf(line, sizeof line, "12 [%f 10 %f] [%f 0 %f]\n", 128 + 80 * std::cos(a), 128 + 80 * std::sin(a),
             -std::sin(a), std::cos(a));
    gates += line;
  }
  gates += "firstlap:\n1 2 3 4 5 0\nnormallap:\n1 2 3 4 5 0\n";
  terrain_test::write_file(folder + "/timing_gates", gates);
}

// Moves the bike so that its front wheel stands 2 ft past gate g's line.
void put_past_gate(bike* b, int g) {
  int e = track_sequence_entry(g);
  if (e >= TRACK_GATE_MARK) e -= TRACK_GATE_MARK;
  const checkpoint& c = checkpoints[e];
  const double len = std::hypot(c.direction[0], c.direction[2]);
  const double x = c.position[0] + 2 * c.direction[0] / len, z = c.position[2] + 2 * c.direction[2] / len;
  const dReal* w = dBodyGetPosition(b->bodies[BIKE_FRONT_WHEEL]);
  bike_translate(b, (float)(x - w[0]), 0, (float)(z - w[2]));
}

int ticks_of(double seconds) { return (int)std::lround(seconds * 128); }

// ---- "results.txt" read back

struct result_row {
  std::string number, bike;
  int laps = -1, best_lap = -1;
  long long total_ms = -1, best_ms = -1;
};

struct results_file {
  double time = -1;
  int laps = -1;
  std::string track;
  std::vector<result_row> rows;
  std::vector<std::vector<std::vector<long long>>> gates;  // per rider, per lap line, ms (-1 missed)
};

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// "m:ss.mmm" in milliseconds; -1 when it is not that.
long long clock_ms(const std::string& s) {
  int m, sec, ms, used = 0;
  const std::string t = trim(s);
  if (sscanf(t.c_str(), "%d:%2d.%3d%n", &m, &sec, &ms, &used) != 3 || used != (int)t.size()) return -1;
  return m * 60000LL + sec * 1000LL + ms;
}

// Parses the file; an empty string, or what is wrong with it.
std::string parse_results(const std::string& text, results_file* out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) return "a line without CR LF at the end";
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  if (lines.size() < 2) return "no header";
  char track[256] = "";
  long date = 0;
  if (sscanf(lines[0].c_str(), "Time=%lf|Laps=%d|Track=%255[^|]|Date=%ld", &out->time, &out->laps, track, &date) != 4)
    return "header \"" + lines[0] + "\"";
  out->track = track;
  if (lines[1] != " No. |         Bike | Laps | Total Time | BLap |  Best Time") return "columns \"" + lines[1] + "\"";
  size_t i = 2;
  for (; i < lines.size() && !lines[i].empty(); i++) {
    std::vector<std::string> f;
    for (size_t from = 0;;) {
      const size_t bar = lines[i].find(" | ", from);
      f.push_back(lines[i].substr(from, bar == std::string::npos ? std::string::npos : bar - from));
      if (bar == std::string::npos) break;
      from = bar + 3;
    }
    if (f.size() != 6) return "row \"" + lines[i] + "\"";
    result_row r;
    r.number = trim(f[0]);
    r.bike = trim(f[1]);
    r.laps = atoi(f[2].c_str());
    r.total_ms = clock_ms(f[3]);
    r.best_lap = atoi(f[4].c_str());
    r.best_ms = clock_ms(f[5]);
    if (r.total_ms < 0 || r.best_ms < 0) return "times in \"" + lines[i] + "\"";
    out->rows.push_back(r);
  }
  // Then per rider: an empty line, its gate count, one line per lap.
  while (i < lines.size()) {
    if (!lines[i].empty() || i + 1 >= lines.size()) return "gate block at line " + std::to_string(i + 1);
    const int count = atoi(lines[i + 1].c_str());
    i += 2;
    std::vector<std::vector<long long>> laps;
    int seen = 0;
    for (; i < lines.size() && !lines[i].empty(); i++) {
      std::vector<long long> lap;
      char* p = (char*)lines[i].c_str();
      for (char* end; *p; p = end) {
        const double v = strtod(p, &end);
        if (end == p) return "gate times \"" + lines[i] + "\"";
        lap.push_back(v == -1 ? -1 : std::llround(v * 1000));
      }
      seen += (int)lap.size();
      laps.push_back(lap);
    }
    if (seen != count) return "gate count " + std::to_string(count) + " with " + std::to_string(seen) + " times";
    out->gates.push_back(laps);
  }
  return "";
}

// The gate lines a rider's block should hold: its scripted passes of the
// gates it passed, -1 for the rest, a line per lap.
std::vector<std::vector<long long>> expected_gates(const rider& r, int gates) {
  std::map<int, double> at;
  for (const pass& p : r.passes) at.emplace(p.gate, p.seconds);
  std::vector<std::vector<long long>> laps(1);
  for (int g = 0; g < gates; g++) {
    auto it = at.find(g);
    laps.back().push_back(it == at.end() ? -1 : std::llround(it->second * 1000));
    if ((g + 1) % 6 == 0 && g + 1 < gates) laps.emplace_back();  // gates 5, 11, ... end laps
  }
  return laps;
}

std::string ms_text(long long ms) {
  char s[32];
  snprintf(s, sizeof s, "%lld.%03lld", ms / 1000, ms % 1000);
  return s;
}

// ---- one race, in a process of its own (the track scan and race start
// keep state)

int faults = 0;
void fault(const char* what, const std::string& detail) {
  fprintf(stderr, "%s: %s\n", what, detail.c_str());
  faults++;
}

int run_case(const race_case& rc) {
  const std::string results = track_test::home_dir() + "results.txt";
  unlink(results.c_str());
  write_course_track(track_test::home_dir() + TRACK);
  if (!vfs_find_game_data()) return 2;
  game_find_tracks();
  selected_track = -1;
  for (int i = 0; i < track_count; i++)
    if (strcmp(track_folders[i], TRACK) == 0) selected_track = i;
  if (selected_track < 0) return 3;
  dInitODE2(0);
  physics_world = dWorldCreate();
  dWorldSetGravity(physics_world, 0, -32, 0);
  contact_group = dJointGroupCreate(0);

  int lineup[RIDER_SLOTS] = {};
  for (size_t s = 0; s < rc.riders.size(); s++) lineup[s] = LINEUP_BUILTIN_ROBOT + rc.riders[s].number;
  current_tick = 0;
  if (!race_start(lineup, 0, 0, rc.race_ticks, rc.laps, 1)) return 4;
  if (first_lap_count != 6 || normal_lap_count != 6 || checkpoint_count != 6) return 5;
  if (gate_drop_tick != DROP) {
    fprintf(stderr, "the gate drops at tick %d, not %d\n", gate_drop_tick, DROP);
    return 6;
  }
  std::vector<bike*> bikes;
  for (size_t s = 0; s < rc.riders.size(); s++) {
    bike* b = rider_bikes[s];
    if (!b || atoi(bike_number(b)) != rc.riders[s].number) return 7;
    rider_controls[s] = RIDER_REMOTE;
    bike_disable(b);
    bikes.push_back(b);
  }

  const int end = DROP + ticks_of(rc.run_seconds);
  while (current_tick < end && !results_final) {
    for (size_t s = 0; s < bikes.size(); s++)
      for (const pass& p : rc.riders[s].passes)
        if (DROP + ticks_of(p.seconds) == current_tick) put_past_gate(bikes[s], p.gate);
    race_tick();
  }

  if (half_way_lap != rc.half_way_lap) fault("half-way lap", std::to_string(half_way_lap));
  if (final_lap != rc.final_lap) fault("final lap", std::to_string(final_lap));
  if (results_final != (rc.final ? 1 : 0)) fault("final", std::to_string(results_final));
  auto slot_of = [&](int number) {
    for (size_t s = 0; s < rc.riders.size(); s++)
      if (rc.riders[s].number == number) return (int)s;
    return -1;
  };
  for (const row& r : rc.rows) {
    const bike* b = rider_bikes[slot_of(r.number)];
    if (race_gates_passed(b) != r.gates)
      fault("gates passed", std::to_string(r.number) + ": " + std::to_string(race_gates_passed(b)));
    // Every rider listed has finished but one who never took a gate.
    if (b->finished != (r.gates > 0 ? 1 : 0)) fault("finished", std::to_string(r.number));
  }

  FILE* f = fopen(results.c_str(), "rb");
  if (!rc.final) {
    if (f) fault("results.txt", "written for a race that is not final");
    if (f) fclose(f);
    // The order the race shows while it waits.
    for (size_t k = 0; k < rc.rows.size(); k++) {
      const int want = slot_of(rc.rows[k].number);
      if (k >= (size_t)classification_count || classification[k].slot != want)
        fault("classification", "place " + std::to_string(k + 1) + " is not slot " + std::to_string(want));
    }
    return faults ? 1 : 0;
  }
  if (!f) return 8;
  fclose(f);
  const std::string text = read_file(results);
  fprintf(stderr, "%s", text.c_str());
  results_file got;
  const std::string bad = parse_results(text, &got);
  if (!bad.empty()) {
    fault("results.txt", bad);
    return 1;
  }
  if (got.time != rc.race_ticks / 128.0 || got.laps != rc.laps || got.track != TRACK) fault("header", "");
  if (got.rows.size() != rc.rows.size() || got.gates.size() != rc.rows.size()) {
    fault("rows", std::to_string(got.rows.size()));
    return 1;
  }
  for (size_t k = 0; k < rc.rows.size(); k++) {
    const row& want = rc.rows[k];
    const result_row& r = got.rows[k];
    const std::string place = "place " + std::to_string(k + 1);
    if (r.number != std::to_string(want.number)) {
      fault(place.c_str(), "rider " + r.number + ", not " + std::to_string(want.number));
      continue;
    }
    if (r.bike != want.bike) fault(place.c_str(), "bike " + r.bike);
    if (r.laps != want.laps) fault(place.c_str(), "laps " + std::to_string(r.laps));
    // Milliseconds, truncated as the file has them.
    const long long total = (long long)((want.line + want.penalty) * 1000);
    if (r.total_ms != total) fault(place.c_str(), "total " + ms_text(r.total_ms) + ", not " + ms_text(total));
    if (r.best_lap != want.best_lap) fault(place.c_str(), "best lap " + std::to_string(r.best_lap));
    if (r.best_ms != std::llround(want.best * 1000)) fault(place.c_str(), "best lap time " + ms_text(r.best_ms));
    const auto lines = expected_gates(rc.riders[(size_t)slot_of(want.number)], want.gates);
    if (got.gates[k] != lines) fault(place.c_str(), "gate times");
    // The line the total was worked from is the last gate's time.
    if (lines.back().back() != std::llround(want.line * 1000)) fault(place.c_str(), "line time of the working");
  }
  return faults ? 1 : 0;
}

TEST(RaceResults, ScriptedRacesGiveTheResultsWorkedByHand) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const race_case& rc : cases()) {
    EXPECT_EXIT(
        {
          setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
          exit(run_case(rc));
        },
        ::testing::ExitedWithCode(0), "")
        << rc.name;
    // What the race left in the home folder, where later scans would find it.
    std::error_code ec;
    std::filesystem::remove_all(track_test::home_dir() + TRACK, ec);
    unlink((track_test::home_dir() + "results.txt").c_str());
  }
}

}  // namespace
