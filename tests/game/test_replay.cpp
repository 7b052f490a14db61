// Replays: a headless robot race recorded and played back snapshot for
// snapshot, seeking back and forth onto the states of playing through, a
// file written byte by byte by a Python script from the format alone,
// damaged files refused, the time trial's lap files, and a race watched
// again that leaves its results file alone.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/snapshot.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/esound.h"
#include "game/game.h"
#include "game/net.h"
#include "game/net_state.h"
#include "game/options.h"
#include "game/race.h"
#include "game/replay.h"
#include "game/snapshot_history.h"
#include "tests/bike/bike_test_support.h"
#include "tests/game/game_test_world.h"
#include "tests/test_files.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

typedef std::array<uint8_t, BIKE_SNAPSHOT_BYTES> record;

std::string home_dir() {
  const char* x = getenv("XDG_DATA_HOME");
  return std::string(x ? x : "/tmp") + "/Gravelrun/";
}

bool log_has(const char* text) {
  for (int k = 0; k < MSG_LOG_LINES; k++)
    if (strstr(msg_log.lines[k], text)) return true;
  return false;
}

// The race values a replay header carries, kept to be put back.
struct race_clock {
  int time, laps, drop, time_trial;
  static race_clock now() { return {race_time_ticks, race_laps, gate_drop_tick, time_trial_mode}; }
  void restore() const {
    race_time_ticks = time;
    race_laps = laps;
    gate_drop_tick = drop;
    time_trial_mode = time_trial;
  }
};

const int RIDERS = 4;

struct seen {
  std::vector<record> poses;  // per tick and rider
  std::vector<int> gates;
  void keep(int tick) {
    if ((int)poses.size() < (tick + 1) * RIDERS) {
      poses.resize((tick + 1) * RIDERS);
      gates.resize((tick + 1) * RIDERS);
    }
    for (int r = 0; r < RIDERS; r++) {
      bike_pack_snapshot(rider_bikes[r], poses[tick * RIDERS + r].data());
      gates[tick * RIDERS + r] = race_gates_passed(rider_bikes[r]);
    }
  }
};

// The gear or crash mark of two control bytes match; the foot-down bit
// shows a blend that eases off over several ticks of posing, and the crash
// timer comes back within one unit of its nibble.
bool controls_match(int a, int c) { return (a & 7) == (c & 7) && std::abs((a >> 4) - (c >> 4)) <= 1; }

// 0 when every replay bike stands where the recorded snapshot of that tick
// puts it (the frame and the rider, the orientation up to the quaternion's
// sign) in the same gear or crash.
int compare_to_recorded(const seen& s, int tick) {
  for (int r = 0; r < RIDERS; r++) {
    bike* b = rider_bikes[r];
    const record& rec = s.poses[tick * RIDERS + r];
    bike_snapshot_ranges ranges;
    bike_snapshot_ranges_of(b, &ranges);
    bike_snapshot_state want;
    bike_snapshot_decode(rec.data(), 5, &ranges, &want);
    const dReal* p = dBodyGetPosition(bike_frame_body(b));
    const dReal* q = dBodyGetQuaternion(bike_frame_body(b));
    const dReal* rider = dBodyGetPosition(b->bodies[BIKE_RIDER]);
    double dot = 0, far = 0;
    for (int k = 0; k < 4; k++) dot += q[k] * want.frame_quaternion[k];
    for (int k = 0; k < 3; k++) {
      far = std::max(far, std::fabs(p[k] - want.frame_position[k]));
      far = std::max(far, std::fabs(rider[k] - p[k] - want.rider_offset[k]));
    }
    record now;
    bike_pack_snapshot(b, now.data());
    if (far > 1e-3 || std::fabs(dot) < 1 - 1e-6 || !controls_match(now[36], rec[36])) {
      fprintf(stderr, "tick %d rider %d off by %g ft, dot %g, control %d recorded %d\n", tick, r, far, dot, now[36],
              rec[36]);
      return 1;
    }
  }
  return 0;
}

// 0 when every replay bike packs to the bytes of that tick of playing
// through, and has passed as many gates.
int compare_to_played(const seen& s, int tick, bool with_gates) {
  for (int r = 0; r < RIDERS; r++) {
    record now, then = s.poses[tick * RIDERS + r];
    bike_pack_snapshot(rider_bikes[r], now.data());
    bool same = controls_match(now[36], then[36]);
    now[36] = then[36] = 0;
    if (!same || now != then) {
      fprintf(stderr, "tick %d rider %d stands elsewhere than playing through\n", tick, r);
      return 1;
    }
    if (with_gates && race_gates_passed(rider_bikes[r]) != s.gates[tick * RIDERS + r]) {
      fprintf(stderr, "tick %d rider %d gates %d, playing through %d\n", tick, r, race_gates_passed(rider_bikes[r]),
              s.gates[tick * RIDERS + r]);
      return 1;
    }
  }
  return 0;
}

int record_play_and_seek() {
  if (!open_starter_game()) return 2;
  int lineup[160] = {};
  for (int i = 0; i < RIDERS; i++) lineup[i] = LINEUP_ROBOT;
  if (!race_start(lineup, 0, 1, 0, 2, 1) || !replay_recording()) return 3;
  const int ticks = 128 * 32;
  seen recorded;
  recorded.keep(0);
  std::string numbers[RIDERS];
  for (int r = 0; r < RIDERS; r++) numbers[r] = bike_number(rider_bikes[r]);
  // Every frame is on disk as soon as its tick is over.
  const std::string file = home_dir() + "demos/default.kvdemo";
  const size_t at_start = read_file(file).size();
  for (int t = 1; t <= ticks; t++) {
    race_tick();
    recorded.keep(current_tick);
    if (t % 1000 == 0 && read_file(file).size() != at_start + (size_t)t * RIDERS * BIKE_SNAPSHOT_BYTES) return 17;
  }
  const int drop = gate_drop_tick;
  int gates_at_end = 0;
  for (int r = 0; r < RIDERS; r++) gates_at_end += race_gates_passed(rider_bikes[r]);

  // Race start ends the recording and plays it: every slot of an empty
  // lineup takes the next recorded rider.
  int zeros[160] = {};
  replay_path = REPLAY_DEFAULT_NAME;
  int started = race_start(zeros, 1, 0, 0, 10, 1);
  replay_path = nullptr;
  if (!started || !replay_playing()) return 4;
  if (gate_drop_tick != drop || race_laps != 2 || race_time_ticks != 0) return 5;
  for (int r = 0; r < RIDERS; r++)
    if (!rider_bikes[r] || rider_controls[r] != RIDER_REMOTE || numbers[r] != bike_number(rider_bikes[r])) return 6;
  if (rider_bikes[RIDERS]) return 7;

  seen played;
  if (compare_to_recorded(recorded, 0)) return 8;
  played.keep(0);
  for (int t = 1; t <= ticks; t++) {
    race_tick();
    if (compare_to_recorded(recorded, current_tick)) return 9;
    played.keep(current_tick);
  }
  int gates_played = 0;
  for (int r = 0; r < RIDERS; r++) gates_played += race_gates_passed(rider_bikes[r]);
  fprintf(stderr, "gates at the end: raced %d, played %d\n", gates_at_end, gates_played);
  if (gates_played == 0) return 10;

  // Back 1 s at a time to the start: the gates passed later are taken back.
  while (current_tick > 128) {
    const int want = current_tick - 128;
    replay_seek(-1);
    if (current_tick != want) return 11;
    if (compare_to_played(played, current_tick, true)) return 12;
  }
  int gates_now = 0;
  for (int r = 0; r < RIDERS; r++) gates_now += race_gates_passed(rider_bikes[r]);
  if (gates_now >= gates_played) return 13;
  // Forward with --accurate-skip runs the race: poses and gates as played.
  accurate_skip = 1;
  for (int k = 0; k < 20; k++) {
    const int want = current_tick + 128;
    replay_seek(1);
    if (current_tick != want || compare_to_played(played, current_tick, true)) return 14;
  }
  accurate_skip = 0;
  // Forward without it jumps: the poses land, gates in between are not credited.
  for (int k = 0; k < 8; k++) {
    replay_seek(1);
    if (compare_to_played(played, current_tick, false)) return 15;
  }
  for (int r = 0; r < RIDERS; r++)
    if (race_gates_passed(rider_bikes[r]) > played.gates[current_tick * RIDERS + r]) return 16;
  replay_close_playback();
  vfs_remove(REPLAY_DEFAULT_NAME);
  return 0;
}

TEST(Replay, RecordedRobotRacePlaysBackAndSeeks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(record_play_and_seek()), ::testing::ExitedWithCode(0), "");
}

// One way of watching a recorded race: what the viewer does at which tick
// of the playback (the Skip and Rewind keys, --accurate-skip).
struct watching {
  const char* what;
  bool accurate;
  std::vector<std::pair<int, double>> seeks;  // tick, step in seconds
  bool judged;  // every frame's gates judged: the result is shown as final
};

// Plays the race's default replay up to tick until, doing what w does, with
// the lineup given (none: every slot takes a recorded rider); 0 when it
// could not be started.
int watch(const watching& w, int until, const int* lineup = nullptr) {
  int zeros[160] = {};
  replay_path = REPLAY_DEFAULT_NAME;
  int started = race_start(lineup ? lineup : zeros, 1, 0, 0, 10, 1);
  replay_path = nullptr;
  if (!started || !replay_playing()) return 0;
  accurate_skip = w.accurate;
  size_t next = 0;
  while (current_tick < until) {
    if (next < w.seeks.size() && current_tick >= w.seeks[next].first) replay_seek(w.seeks[next++].second);
    race_tick();
  }
  accurate_skip = 0;
  return 1;
}

// A one-lap race of six robots on the starter track run to its result and
// recorded, then watched again in each way. "results.txt" stays as the race
// wrote it, whatever the viewer does: a replay's gates are judged from poses
// rounded into its frames, a tick after the race judged them, so even its
// best result is near the race's, not it. A playback that judged every frame
// shows the race's order, laps and times (to two ticks) as the final result;
// one that jumped over frames shows no final result and the log says why. A
// timed race's lap targets decided after a jump are undone by a Rewind back
// before it. A race ridden against the replay's riders is a race: it writes
// its result.
int watch_recorded_race() {
  if (!open_starter_game()) return 2;
  int lineup[160] = {};
  for (int i = 0; i < 6; i++) lineup[i] = LINEUP_ROBOT;
  if (!race_start(lineup, 0, 1, 0, 1, 1) || !replay_recording()) return 3;
  while (!results_final && current_tick < 128 * 300) race_tick();
  if (!results_final) return 4;
  const std::vector<classification_entry> raced_rows(final_classification,
                                                     final_classification + final_classification_count);
  // Ridden on a while, as a player looks at the result before the next race.
  for (int t = 0; t < 128 * 5; t++) race_tick();
  const int until = current_tick + 128;
  const std::string file = home_dir() + "results.txt";
  const std::string raced = read_file(file);
  if (raced.find(" -1") != std::string::npos || raced_rows.size() != 6) return 5;
  const int drop = gate_drop_tick;
  // Into the lap, where a second of riding passes gates.
  const int into_lap = drop + 128 * 20;

  const watching ways[] = {
      {"played through", false, {}, true},
      {"a Skip", false, {{into_lap, 1}}, false},
      {"a Skip before the gate drop", false, {{drop - 256, 1}}, false},
      {"two Skips", false, {{into_lap, 1}, {into_lap + 300, 1}}, false},
      {"a Skip, then a Rewind to where it jumped from", false, {{into_lap, 1}, {into_lap + 200, -2}}, true},
      {"two Skips, then a Rewind to between them", false, {{into_lap, 1}, {into_lap + 128, 1}, {into_lap + 384, -1}},
       false},
      {"two Skips, then a Rewind to before the first", false, {{into_lap, 1}, {into_lap + 300, 1}, {into_lap + 450, -4}},
       true},
      {"a Skip with --accurate-skip", true, {{into_lap, 1}}, true},
      {"Rewinds", false, {{into_lap, -1}, {into_lap + 100, -2}}, true},
      {"a Rewind after the result", false, {{until - 128, -8}}, true},
  };
  int faults = 0;
  for (const watching& w : ways) {
    const std::string mark = log_file_mark();
    if (!watch(w, until)) return 6;
    const std::string log = log_file_after(mark);
    const bool shown = log.find("The replay's result is shown, not written") != std::string::npos;
    const bool refused = log.find("No result of the replay: a Skip at") != std::string::npos;
    bool same_result = results_final && final_classification_count == (int)raced_rows.size();
    for (int k = 0; same_result && k < final_classification_count; k++) {
      const classification_entry &now = final_classification[k], &then = raced_rows[(size_t)k];
      same_result = now.slot == then.slot && now.gates == then.gates && std::abs(now.tick - then.tick) <= 2;
    }
    const bool kept = read_file(file) == raced;
    if (!kept || (w.judged ? !same_result || !shown || refused : results_final || shown || !refused)) {
      fprintf(stderr, "%s: results.txt kept %d, final %d, the race's result %d, shown %d, refused %d\n%s\n", w.what,
              kept, results_final, same_result, shown, refused, read_file(file).c_str());
      faults++;
    }
  }

  // A robot racing the six recorded riders: seven in the race's result.
  {
    int with_robot[160] = {};
    with_robot[6] = LINEUP_ROBOT;
    if (!watch({"raced against", false, {}, true}, until, with_robot)) return 13;
    while (!results_final && current_tick < 128 * 300) race_tick();
    const std::string now = read_file(file);
    size_t riders = 0;
    for (size_t at = 0; (at = now.find("\r\n\r\n", at)) != std::string::npos; at += 4) riders++;
    if (!results_final || now == raced || riders != (size_t)final_classification_count || riders != 7) {
      fprintf(stderr, "raced against: final %d, %zu riders in results.txt\n%s\n", results_final, riders, now.c_str());
      faults++;
    }
  }

  // A timed race whose clock runs out inside a jump: the final lap is set
  // from the short progress after it, and set again from the whole progress
  // once a Rewind went back before the jump.
  const std::string replay = read_file(home_dir() + "demos/default.kvdemo");
  const size_t eol = replay.find('\n');
  char header[128];
  snprintf(header, sizeof header, "KV05 6 %d 0 %d", into_lap + 64, drop);
  {
    FILE* f = fopen((home_dir() + "demos/default.kvdemo").c_str(), "wb");
    if (!f || eol == std::string::npos) return 7;
    fputs(header, f);
    fwrite(replay.data() + eol, 1, replay.size() - eol, f);
    fclose(f);
  }
  if (!watch({"timed, played through", false, {}, true}, into_lap + 400)) return 8;
  const int half_way = half_way_lap, final = final_lap;
  if (race_time_ticks != into_lap + 64 || final == RACE_NOT_SET || half_way == RACE_NOT_SET) return 9;
  if (!watch({"timed, a Skip over the clock's end", false, {{into_lap, 1}}, false}, into_lap + 128)) return 10;
  while (final_lap == RACE_NOT_SET && current_tick < into_lap + 250) race_tick();
  if (final_lap == RACE_NOT_SET) return 11;
  replay_seek(-2);
  if (current_tick > into_lap || final_lap != RACE_NOT_SET || half_way_lap != half_way) {
    fprintf(stderr, "after the Rewind to %d: half way %d, final lap %d\n", current_tick, half_way_lap, final_lap);
    faults++;
  }
  while (current_tick < into_lap + 400) race_tick();
  if (final_lap != final) {
    fprintf(stderr, "timed: final lap %d, played through %d\n", final_lap, final);
    faults++;
  }
  replay_close_playback();
  vfs_remove(REPLAY_DEFAULT_NAME);
  vfs_remove("@results.txt");
  return faults ? 12 : 0;
}

TEST(Replay, WatchingARaceAgainLeavesItsResultsFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(watch_recorded_race()), ::testing::ExitedWithCode(0), "");
}

// The Python-written version 4 replay: header defaults, numbers cut to 3,
// a fifth field cut at '|', 26-byte frames, a rider of an unknown model on
// the model chosen in its place, a last frame cut short that still plays
// what it holds, riders left standing and silent after the end, and seeks
// stepping by 26 bytes.
int play_python_replay() {
  if (!open_starter_game()) return 2;
  const std::string path = home_dir() + "demos/python.kvdemo";
  mkdir((home_dir() + "demos").c_str(), 0755);
  const std::string command = "python3 " GRAVELRUN_SOURCE_DIR "/tests/game/make_replay.py " + path + " </dev/null";
  if (system(command.c_str()) != 0) return 3;
  int zeros[160] = {};
  replay_path = "@demos/python.kvdemo";
  int started = race_start(zeros, 1, 0, 0, 10, 1);
  replay_path = nullptr;
  if (!started || !replay_playing()) return 4;
  if (gate_drop_tick != REPLAY_DEFAULT_GATE_DROP || race_laps != 3 || replay_playing_header.version != 4) return 5;
  if (!rider_bikes[0] || !rider_bikes[1] || !rider_bikes[2] || rider_bikes[3]) return 6;
  if (strcmp(bike_number(rider_bikes[0]), "123") != 0 || strcmp(bike_number(rider_bikes[2]), "7") != 0) return 7;
  if (!replay_playing_header.riders[2].helmet || strcmp(replay_playing_header.riders[2].helmet, "@rider_head-alt2.png"))
    return 8;
  const double W = current_terrain->world_size, m = current_terrain->min_height;
  // The last frame, 200, holds rider 0 only.
  auto stands_at_frame = [&](int t) {
    for (int r = 0; r < 3; r++) {
      const dReal* p = dBodyGetPosition(bike_frame_body(rider_bikes[r]));
      const int f = std::min(t, r == 0 ? 200 : 199);
      double x = W * (0.3 + 0.0005 * f + 0.05 * r);
      if (std::fabs(p[0] - x) > 1e-3 || std::fabs(p[2] - W / 2) > 1e-3 || std::fabs(p[1] - (m + 0.1 * W)) > 1e-3) {
        fprintf(stderr, "frame %d rider %d at %g %g %g, want x %g\n", t, r, p[0], p[1], p[2], x);
        return false;
      }
    }
    return bike_gear(rider_bikes[0]) == 2;
  };
  if (!stands_at_frame(0)) return 9;
  for (int t = 1; t < 210; t++) {
    race_tick();
    if (!stands_at_frame(t)) return 10;
    for (int r = 0; r < 3; r++) {
      const bool heard = t < 200 || (t == 200 && r == 0);
      if (engine_sounds[r].volume_factor != (heard ? 1.0f : 0.0f)) {
        fprintf(stderr, "tick %d rider %d volume %g\n", t, r, engine_sounds[r].volume_factor);
        return 13;
      }
    }
  }
  // Seeks over a 26-byte body.
  replay_seek(-1);
  if (current_tick != 209 - 128 || !stands_at_frame(current_tick)) return 11;
  replay_seek(-1);
  if (current_tick != 1 || !stands_at_frame(1)) return 12;
  replay_close_playback();
  unlink(path.c_str());
  return 0;
}

TEST(Replay, FileWrittenByHandFromTheFormatPlays) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(play_python_replay()), ::testing::ExitedWithCode(0), "");
}

// The rider of a time trial carried from gate to gate of the starter
// track: each lap is recorded as "lastlap", the first becomes "fastlap" and
// its ghost rides the next lap; a slower lap leaves "fastlap" alone, a
// faster one replaces it.
struct lap_rider {
  bike* b;
  // The front wheel `along` ft past the checkpoint of gate index g, facing
  // the way the course runs.
  void stand(int g, float along) {
    int entry = track_sequence_entry(g);
    if (entry >= TRACK_GATE_MARK) entry -= TRACK_GATE_MARK;
    const checkpoint& c = checkpoints[entry];
    float x = c.position[0] + along * c.direction[0], z = c.position[2] + along * c.direction[2];
    // The pose is reset with the progress: the gates are kept.
    std::vector<int> times;
    for (int k = 0; k < race_gates_passed(b); k++) times.push_back(race_gate_time(b, k));
    bike_reset_pose(b);
    for (int k = 0; k < (int)times.size(); k++) race_set_gate_time(b, k, times[k]);
    race_set_gates_passed(b, (int)times.size());
    bike_rotate(b, 0, 1, 0, std::atan2(-c.direction[0], -c.direction[2]));
    bike_translate(b, x, terrain_height(current_terrain, x, z) + 2, z);
    const dReal* w = dBodyGetPosition(b->bodies[BIKE_FRONT_WHEEL]);
    bike_translate(b, x - (float)w[0], 0, z - (float)w[2]);
  }
  // Before the gate, then past it for `ticks` ticks.
  void cross(int g, int ticks) {
    stand(g, -1.5f);
    race_tick();
    for (int t = 0; t < ticks; t++) {
      stand(g, 1.0f);
      race_tick();
    }
  }
  void lap(int ticks_per_gate) {
    const int first = race_gates_passed(b);
    for (int g = first; g < first + normal_lap_count; g++) cross(g, ticks_per_gate);
  }
};

int time_trial_laps() {
  if (!open_starter_game()) return 2;
  if (!race_start(nullptr, 0, 0, 0, 1000, 1) || !time_trial_mode || !rider_bikes[0] || rider_bikes[1]) return 3;
  const std::string dir = home_dir() + "rabbithill/";
  lap_rider rider = {rider_bikes[0]};
  const int F = first_lap_count;
  if (race_gates_passed(rider.b) != (F - 2 > 0 ? F - 2 : 0)) return 4;
  // Over the line: the first timed lap starts, recorded, without a ghost.
  rider.cross(F - 1, 4);
  if (!replay_recording() || replay_playing() || rider_bikes[1] || time_trial_last_lap != 0) return 5;
  rider.lap(30);
  const int first = time_trial_last_lap;
  const std::string fast1 = read_file(dir + "fastlap.kvdemo");
  if (first <= 0 || time_trial_best_lap != first || fast1.empty()) return 6;
  // "lastlap" is already the lap now running, on disk as it is recorded:
  // the same header, and only the ticks since the line.
  const std::string running = read_file(dir + "lastlap.kvdemo");
  size_t header = 0;
  for (int line = 0; line < 4 && header != std::string::npos; line++) header = fast1.find('\n', header) + 1;
  if (running.compare(0, header, fast1, 0, header) != 0 || running.size() >= fast1.size()) return 7;
  if (!replay_playing() || !rider_bikes[1] || rider_controls[1] != RIDER_REMOTE) return 8;
  // Slower than the ghost: "fastlap" stays, "lastlap" is the new lap.
  rider.lap(40);
  if (time_trial_last_lap <= first || time_trial_best_lap != first) return 9;
  if (read_file(dir + "fastlap.kvdemo") != fast1 || read_file(dir + "lastlap.kvdemo") == fast1) return 10;
  if (!rider_bikes[1]) return 11;
  // Faster: it becomes the ghost.
  rider.lap(20);
  const int third = time_trial_last_lap;
  fprintf(stderr, "laps %d, then %d\n", first, third);
  if (third >= first || time_trial_best_lap != third) return 12;
  if (read_file(dir + "fastlap.kvdemo") == fast1) return 13;
  replay_close_playback();
  replay_finish_recording();
  unlink((dir + "fastlap.kvdemo").c_str());
  unlink((dir + "lastlap.kvdemo").c_str());
  rmdir(dir.c_str());
  return 0;
}

TEST(Replay, TimeTrialKeepsTheFastestLapAsTheGhost) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(time_trial_laps()), ::testing::ExitedWithCode(0), "");
}

// A found track "rabbithill" for the header checks, restored afterwards.
class ReplayFiles : public ::testing::Test {
 protected:
  char** saved_folders = nullptr;
  int saved_count = 0;
  const char* saved_track = nullptr;
  char* folders[1] = {(char*)"rabbithill"};
  race_clock saved_clock;
  void SetUp() override {
    saved_clock = race_clock::now();
    saved_folders = track_folders;
    saved_count = track_count;
    saved_track = current_track;
    track_folders = folders;
    track_count = 1;
    current_track = "rabbithill";
    msg_log_clear();
  }
  void TearDown() override {
    track_folders = saved_folders;
    track_count = saved_count;
    current_track = saved_track;
    replay_path = nullptr;
    replay_close_playback();
    saved_clock.restore();
  }
  static void write(const std::string& name, const std::string& bytes) {
    const std::string path = home_dir() + name;
    vfs_make_dirs(path.c_str());
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
};

TEST_F(ReplayFiles, DamagedFilesAreRefusedWithTheirMessage) {
  const std::string frame(39, '\x40');
  const std::string rider = "kx125||||\n20\n";
  struct {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty file", "", "it is not a replay"},
      {"not a replay", "PK\x03\x04 2 3\n", "it is not a replay"},
      {"race time missing", "KV05 1\nrabbithill\n" + rider + frame, "it is not a replay"},
      {"header without newline", "KV05 1 0 3 1800", "it is not a replay"},
      {"version 6", "KV06 1 0 3 1800\nrabbithill\n" + rider + frame, "unknown replay version 6"},
      {"version 3", "KV03 1 0 3 1800\nrabbithill\n" + rider + frame, "unknown replay version 3"},
      {"negative riders", "KV05 -1 0 3 1800\nrabbithill\n", "bad rider count -1"},
      {"too many riders", "KV05 161 0 3 1800\nrabbithill\n", "bad rider count 161"},
      {"negative gate drop", "KV05 1 0 3 -5\nrabbithill\n" + rider + frame, "bad race time, laps or gate drop"},
      {"gate drop past the clock", "KV05 1 0 3 2000000000\nrabbithill\n" + rider + frame,
       "bad race time, laps or gate drop"},
      {"laps past any race", "KV05 1 0 268435457 1800\nrabbithill\n" + rider + frame,
       "bad race time, laps or gate drop"},
      {"unknown track", "KV05 1 0 3 1800\nflats\n" + rider + frame, "track \"flats\" is not installed"},
      {"track outside the data", "KV05 1 0 3 1800\n../rabbithill\n" + rider + frame, "is not installed"},
      {"track line cut", "KV05 1 0 3 1800\nrabbit", "the track line is damaged"},
      {"riders short", "KV05 2 0 3 1800\nrabbithill\n" + rider, "2 riders announced, 1 described"},
      {"number line cut", "KV05 1 0 3 1800\nrabbithill\nkx125||||\n20", "1 riders announced, 0 described"},
      {"rider line too long", "KV05 1 0 3 1800\nrabbithill\n" + std::string(1100, 'k') + "\n20\n" + frame,
       "1 riders announced, 0 described"},
  };
  for (const auto& c : cases) {
    msg_log_clear();
    write("demos/bad.kvdemo", c.bytes);
    replay_path = "@demos/bad.kvdemo";
    race_time_ticks = 77;
    EXPECT_EQ(replay_open_playback(), 0) << c.what;
    EXPECT_FALSE(replay_playing()) << c.what;
    EXPECT_TRUE(log_has(c.message)) << c.what << ": " << msg_log.lines[0];
    EXPECT_EQ(race_time_ticks, 77) << c.what << ": a refused header sets nothing";
  }
  // Nothing but the damaged file itself is in the folder.
  unlink((home_dir() + "demos/bad.kvdemo").c_str());
  EXPECT_EQ(rmdir((home_dir() + "demos").c_str()), 0);

  // The same header whole is taken, with a version 5 frame size.
  write("demos/good.kvdemo", "KV05 1 3840 0 1700\nrabbithill\n" + rider + frame + frame);
  replay_path = "@demos/good.kvdemo";
  ASSERT_EQ(replay_open_playback(), 1);
  EXPECT_EQ(race_time_ticks, 3840);
  EXPECT_EQ(gate_drop_tick, 1700);
  EXPECT_EQ(replay_playing_header.body_offset, (int64_t)strlen("KV05 1 3840 0 1700\nrabbithill\nkx125||||\n20\n"));
  EXPECT_EQ(replay_riders_left, 1);
  replay_close_playback();
  // A body that ends inside a frame is what a killed recording leaves: it
  // plays, up to where it ends.
  for (const std::string& cut : {std::string(frame + frame + frame), std::string(frame + "abc"), std::string("a")}) {
    write("demos/good.kvdemo", "KV05 2 0 3 1800\nrabbithill\n" + rider + rider + cut);
    EXPECT_EQ(replay_open_playback(), 1) << cut.size();
    replay_close_playback();
  }
  unlink((home_dir() + "demos/good.kvdemo").c_str());
  rmdir((home_dir() + "demos").c_str());
}

TEST_F(ReplayFiles, LastLapReplacesFastestOnlyWhenItCanBeRead) {
  const std::string last = home_dir() + "rabbithill/lastlap.kvdemo", fast = home_dir() + "rabbithill/fastlap.kvdemo";
  // Without a last lap the best lap is kept whole.
  write("rabbithill/fastlap.kvdemo", "best lap");
  EXPECT_EQ(replay_keep_last_lap(), 0);
  EXPECT_EQ(read_file(fast), "best lap");
  // A last lap is copied over it, block by block.
  std::string lap = "KV05 0 0 1000 1800\nrabbithill\n" + std::string(3000, 'x');
  write("rabbithill/lastlap.kvdemo", lap);
  EXPECT_EQ(replay_keep_last_lap(), 1);
  EXPECT_EQ(read_file(fast), lap);
  EXPECT_EQ(read_file(last), lap);
  EXPECT_TRUE(temporaries_in(home_dir() + "rabbithill").empty());
  unlink(last.c_str());
  unlink(fast.c_str());
  rmdir((home_dir() + "rabbithill").c_str());
}

// The recording is written to its own file as it goes, so a crash or a
// kill leaves it whole up to the last frame; a save name renames it when it
// is finished, and never over an existing replay.
TEST_F(ReplayFiles, RecordingGoesToItsFileAsItRunsAndIsRenamed) {
  for (int i = 0; i < RIDER_SLOTS; i++) ASSERT_EQ(rider_bikes[i], nullptr);
  time_trial_mode = 0;
  race_time_ticks = 0;
  race_laps = 4;
  gate_drop_tick = 1800;
  ASSERT_EQ(replay_start_recording(), 1);
  const std::string dir = home_dir() + "demos/";
  EXPECT_EQ(read_file(dir + "default.kvdemo"), "KV05 0 0 4 1800\nrabbithill\n");
  replay_record_tick();
  snprintf(replay_save_name, sizeof replay_save_name, "%s", "mine.kvdemo");
  replay_finish_recording();
  EXPECT_EQ(read_file(dir + "mine.kvdemo"), "KV05 0 0 4 1800\nrabbithill\n");
  EXPECT_NE(access((dir + "default.kvdemo").c_str(), F_OK), 0);
  EXPECT_TRUE(temporaries_in(dir).empty());
  // A second recording under a taken name keeps its default name.
  ASSERT_EQ(replay_start_recording(), 1);
  snprintf(replay_save_name, sizeof replay_save_name, "%s", "mine.kvdemo");
  replay_finish_recording();
  EXPECT_EQ(read_file(dir + "default.kvdemo"), "KV05 0 0 4 1800\nrabbithill\n");
  // A name that leads out of demos/ is not used.
  ASSERT_EQ(replay_start_recording(), 1);
  snprintf(replay_save_name, sizeof replay_save_name, "%s", "../escaped.kvdemo");
  replay_finish_recording();
  EXPECT_NE(access((home_dir() + "escaped.kvdemo").c_str(), F_OK), 0);
  EXPECT_EQ(replay_save_name[0], 0);
  unlink((dir + "mine.kvdemo").c_str());
  unlink((dir + "default.kvdemo").c_str());
  rmdir(dir.c_str());
}

// A folder at the recording's name turns recording off: the log says so,
// the screen does not, and the folder stays.
TEST_F(ReplayFiles, AFolderAtTheRecordingsNameIsLogged) {
  const std::string folder = home_dir() + "demos/default.kvdemo";
  write("demos/default.kvdemo/inside", "x");
  time_trial_mode = 0;
  const std::string mark = log_file_mark();
  const int ring = msg_log.next;
  EXPECT_EQ(replay_start_recording(), 0);
  EXPECT_NE(log_file_after(mark).find("Not recording the race: can't write \"demos/default.kvdemo\"\n"),
            std::string::npos)
      << log_file_after(mark);
  EXPECT_EQ(msg_log.next, ring);
  EXPECT_EQ(read_file(folder + "/inside"), "x");
  unlink((folder + "/inside").c_str());
  rmdir(folder.c_str());
  rmdir((home_dir() + "demos").c_str());
}

// A disk that fills up (here a file size limit of 16 bytes) cuts the
// replay short; finishing it says so instead of passing for a whole one.
TEST_F(ReplayFiles, ARecordingThatCannotBeWrittenWholeSaysSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto record = [] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {16, 16};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) exit(2);
    time_trial_mode = 0;
    if (!replay_start_recording()) exit(3);
    replay_record_tick();
    replay_finish_recording();
    exit(log_has("Can't write replay \"demos/default.kvdemo\"") ? 0 : 4);
  };
  EXPECT_EXIT(record(), ::testing::ExitedWithCode(0), "");
  unlink((home_dir() + "demos/default.kvdemo").c_str());
  rmdir((home_dir() + "demos").c_str());
}

// Online recording: the own rider and a remote rider, described from the
// riders the server announced, taken from the snapshot history 127 ticks
// back; a rider silent for a second is recorded without place or engine.
class OnlineRecording : public physics_test {
 protected:
  const char* saved_track = nullptr;
  char** saved_folders = nullptr;
  int saved_count = 0;
  char* folders[1] = {(char*)"rabbithill"};
  race_clock saved_clock;
  void SetUp() override {
    physics_test::SetUp();
    saved_clock = race_clock::now();
    saved_track = current_track;
    saved_folders = track_folders;
    saved_count = track_count;
    track_folders = folders;
    track_count = 1;
    current_track = "rabbithill";
    snapshot_history_reset();
  }
  void TearDown() override {
    replay_finish_recording();
    for (int i = 0; i < 2; i++) {
      bike_destroy(rider_bikes[i]);
      rider_bikes[i] = nullptr;
      rider_controls[i] = RIDER_REMOTE;
      remote_riders[i] = remote_rider{};
      last_update_tick[i] = 0;
    }
    net_socket = -1;
    own_slot = NO_SLOT;
    network_rider_count = NO_SLOT;
    current_tick = 0;
    snapshot_history_reset();
    unlink((home_dir() + "demos/default.kvdemo").c_str());
    rmdir((home_dir() + "demos").c_str());
    current_track = saved_track;
    track_folders = saved_folders;
    track_count = saved_count;
    saved_clock.restore();
    physics_test::TearDown();
  }
};

TEST_F(OnlineRecording, HistoryFramesFromTickOneTwentySeven) {
  const char* numbers[2] = {"5", "66"};
  for (int i = 0; i < 2; i++) {
    rider_bikes[i] = bike_create("kx125", i, numbers[i], nullptr, nullptr, nullptr, nullptr);
    rider_controls[i] = i == 0 ? RIDER_LOCAL : RIDER_REMOTE;
  }
  remote_riders[1].riding_gear = "@rider_body-alt2.png";
  remote_riders[1].helmet = "@rider_head-alt1.png";
  net_socket = 1000;  // no socket is used: only "online" matters
  own_slot = 0;
  // Warm-up leaves the own rider out of the recording.
  network_rider_count = NO_SLOT;
  ASSERT_EQ(replay_start_recording(), 1);
  replay_finish_recording();
  EXPECT_EQ(read_file(home_dir() + "demos/default.kvdemo").substr(0, 8), "KV05 1 0");

  network_rider_count = 2;
  race_time_ticks = 0;
  race_laps = 3;
  gate_drop_tick = 1700;
  ASSERT_EQ(replay_start_recording(), 1);
  uint8_t own[BIKE_SNAPSHOT_BYTES], other[BIKE_SNAPSHOT_BYTES];
  for (int k = 0; k < BIKE_SNAPSHOT_BYTES; k++) {
    own[k] = (uint8_t)(k + 1);
    other[k] = (uint8_t)(200 - k);
  }
  snapshot_history_push(0, 60, own);
  snapshot_history_push(1, 60, other);
  last_update_tick[0] = last_update_tick[1] = 60;
  current_tick = 126;  // before tick 127 nothing is recorded
  replay_record_tick();
  current_tick = 200;  // the remote rider has been silent for 140 ticks
  replay_record_tick();
  replay_finish_recording();
  const std::string file = read_file(home_dir() + "demos/default.kvdemo");
  const std::string header = "KV05 2 0 3 1700\nrabbithill\nkx125||||\n5\nkx125|@rider_body-alt2.png|||@rider_head-alt1.png\n66\n";
  ASSERT_EQ(file.size(), header.size() + 2 * BIKE_SNAPSHOT_BYTES);
  EXPECT_EQ(file.substr(0, header.size()), header);
  std::string want_other((const char*)other, BIKE_SNAPSHOT_BYTES);
  for (int k = 0; k < 9; k++) want_other[k] = 0;
  want_other[37] = want_other[38] = 0;
  EXPECT_EQ(file.substr(header.size(), BIKE_SNAPSHOT_BYTES), std::string((const char*)own, BIKE_SNAPSHOT_BYTES));
  EXPECT_EQ(file.substr(header.size() + BIKE_SNAPSHOT_BYTES), want_other);
}

}  // namespace
