// A course must be fair from every start slot: a full gate on each starter
// track, and the default New Race, run through race start and the race
// tick to the final result. Every rider takes every gate of the first lap,
// no row of the result carries a cut-track penalty, and the final order is
// the order in which the riders crossed the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "game/menu_pages.h"
#include "game/settings.h"
#include "tests/bike/robot_race_fixture.h"
#include "tests/track/track_fixture.h"

namespace {

struct finisher {
  int slot, gates;
  int line_tick;  // tick of the last gate it passed
};

// Runs the race race start made until its result is final; the local
// rider, when there is one, is ridden by a robot's hands. 0 when every
// rider took every gate of the first lap, no final row is penalised and
// the final order is the line's.
int run_to_the_result(const char* track, double seconds) {
  for (int i = 0; i < RIDER_SLOTS; i++)
    if (rider_bikes[i] && rider_controls[i] == RIDER_LOCAL) {
      rider_controls[i] = RIDER_ROBOT;
      robot_set_personality(rider_bikes[i], "varnik");
    }
  for (int t = 0; t < (int)(seconds * 128) && !results_final; t++) race_tick();
  if (!results_final) {
    fprintf(stderr, "%s: no final result after %.0f s\n", track, seconds);
    return 5;
  }
  int faults = 0;
  std::vector<finisher> line;
  for (int i = 0; i < RIDER_SLOTS; i++) {
    const bike* b = rider_bikes[i];
    if (!b) continue;
    std::string missed;
    for (int g = 0; g < first_lap_count; g++)
      if (race_gate_time(b, g) < 0) missed += " " + std::to_string(g);
    if (!missed.empty()) {
      fprintf(stderr, "%s slot %d missed gates%s\n", track, i, missed.c_str());
      faults++;
    }
    line.push_back({i, race_gates_passed(b), race_gate_time(b, race_gates_passed(b) - 1)});
  }
  // A penalised row has lost gates or gained ticks over its rider's own.
  for (int k = 0; k < final_classification_count; k++) {
    const classification_entry& row = final_classification[k];
    const bike* b = rider_bikes[row.slot];
    if (!b || row.gates != race_gates_passed(b) || row.tick != race_gate_time(b, race_gates_passed(b) - 1)) {
      fprintf(stderr, "%s slot %d is penalised: %d gates at tick %d\n", track, row.slot, row.gates, row.tick);
      faults++;
    }
  }
  // The line's order: more laps first, then who crossed it first, the
  // lower slot first on the same tick.
  std::stable_sort(line.begin(), line.end(), [](const finisher& a, const finisher& b) {
    return a.gates != b.gates ? a.gates > b.gates : a.line_tick < b.line_tick;
  });
  if ((int)line.size() != final_classification_count) return 6;
  for (size_t k = 0; k < line.size(); k++)
    if (final_classification[k].slot != line[k].slot) {
      fprintf(stderr, "%s: place %zu is slot %d, the line's is slot %d\n", track, k + 1, final_classification[k].slot,
              line[k].slot);
      faults++;
    }
  return faults ? 7 : 0;
}

// A robot in each of the 40 slots, two laps.
int full_gate(const char* track) {
  if (const int status = robot_race::select_starter_track(track)) return status;
  robot_race::open_world();
  int lineup[160] = {};
  for (int i = 0; i < gen_lines::GATE_SLOTS; i++) lineup[i] = LINEUP_ROBOT;
  if (!race_start(lineup, 0, 0, 0, 2, 1)) return 4;
  return run_to_the_result(track, 400);
}

// New Race as it first stands, set to one lap: five robots about the
// player at gate 20 of Rabbit Hill. Its "results.txt" holds no missed gate.
int default_new_race(const char* track) {
  if (const int status = robot_race::select_starter_track(track)) return status;
  robot_race::open_world();
  settings_reset_defaults();
  race_settings.laps.value = 1;
  if (!menu_start_new_race()) return 4;
  if (const int status = run_to_the_result(track, 200)) return status;
  const std::string name = track_test::home_dir() + "results.txt";
  FILE* f = fopen(name.c_str(), "rb");
  if (!f) return 8;
  std::string text;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  fclose(f);
  unlink(name.c_str());
  fprintf(stderr, "%s", text.c_str());
  // Six riders, each with its gate times.
  size_t riders = 0;
  for (size_t at = 0; (at = text.find("\r\n\r\n", at)) != std::string::npos; at += 4) riders++;
  if (riders != 6) return 9;
  return text.find(" -1") == std::string::npos ? 0 : 10;
}

void expect_clean_exit(int (*check)(const char*), const char* track) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child alone reads the game data: later tests keep their own.
  EXPECT_EXIT(
      {
        setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
        exit(check(track));
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

TEST(EverySlot, RabbitHillIsFairFromEachOfTheFortySlots) { expect_clean_exit(full_gate, "rabbithill"); }

TEST(EverySlot, TheQuarryIsFairFromEachOfTheFortySlots) { expect_clean_exit(full_gate, "quarry"); }

TEST(EverySlot, TheDefaultNewRaceWritesEveryGateAndNoPenalty) { expect_clean_exit(default_new_race, "rabbithill"); }
