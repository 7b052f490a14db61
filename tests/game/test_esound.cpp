// The engine-sound synthesiser: pipe taps, the ".braap" and "SOUNDTABLE"
// readers on a table of good and bad files, the firing rate, and sox
// measuring --record-audio recordings of scripted races (pitch against
// rpm, balance against pan, Doppler on a passing bike).
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/esound.h"
#include "game/game.h"
#include "game/options.h"
#include "game/scene_race.h"
#include "game/sound_step.h"
#include "platform/audio_internal.h"
#include "platform/norl.h"
#include "tests/bike/bike_test_support.h"
#include "tests/test_files.h"

namespace {

// Fixture files in the home folder (the first search folder), removed again.
struct data_files {
  std::string root;
  data_files() {
    root = std::string(vfs_search_dir(0)) + "esoundtest/";
    EXPECT_EQ(system(("mkdir -p '" + root + "'").c_str()), 0);
  }
  ~data_files() {
    EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
    esound_free_tables();
  }
  void put(const std::string& name, const std::string& bytes) {
    FILE* f = fopen((root + name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
};

std::string raw16(const std::vector<float>& v) {
  std::string out;
  for (float x : v) {
    int16_t s = (int16_t)lrintf(x * 32767);
    out.push_back((char)(s & 0xff));
    out.push_back((char)((s >> 8) & 0xff));
  }
  return out;
}

std::string sine_cycle(int n) {
  std::vector<float> v(n);
  for (int i = 0; i < n; i++) v[i] = 0.8f * sinf(2 * (float)M_PI * i / n);
  return raw16(v);
}

int delay_of(const engine_sound_params& p, int tap) { return ESOUND_HISTORY - p.tap_offsets[tap]; }

TEST(EngineSound, PipeTaps) {
  engine_sound_params p = *esound_builtin("250f");
  esound_set_pipe_taps(&p, 1, 1, 0, 0, 15);
  esound_set_pipe_taps(&p, 3, 1, -0.5f, 4, 4);
  for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(p.tap_gains[i], i == 4 ? -0.5f : 0.0f) << i;
  EXPECT_EQ(delay_of(p, 4), 231);
  esound_set_pipe_taps(&p, 5, 0.9182072f, -0.85f, 0, 15);
  EXPECT_EQ(delay_of(p, 0), (int)(88200 * 5 / 1140.63f));
  for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(p.tap_gains[i], -0.85f / 16);
  EXPECT_LT(delay_of(p, 15), delay_of(p, 0));
  // Delays stay inside the history ring whatever is asked.
  esound_set_pipe_taps(&p, 1e30f, 0, 1, 0, 15);
  EXPECT_EQ(delay_of(p, 3), ESOUND_HISTORY - 1);
  esound_set_pipe_taps(&p, -40, 0, 1, 20, -3);  // taps clamped to 15..15
  EXPECT_EQ(delay_of(p, 15), 0);
  EXPECT_EQ(delay_of(p, 3), ESOUND_HISTORY - 1);
  // The built-in four-stroke's pipe.
  const engine_sound_params* four = esound_builtin("250f");
  EXPECT_FLOAT_EQ(four->firings_per_revolution, 0.5f);
  EXPECT_FLOAT_EQ(esound_builtin("125")->firings_per_revolution, 1.0f);
  EXPECT_FLOAT_EQ(esound_builtin("50")->high_torque, 1.5f);
  EXPECT_EQ(delay_of(*four, 0), 386);
}

TEST(EngineSound, BraapFiles) {
  data_files files;
  files.put("one.raw", sine_cycle(64));
  files.put("t.soundtable", "SOUNDTABLE 1 1 0 0 -1 1 @esoundtest/one.raw\n");
  std::string long_line(1100, ' ');
  long_line.replace(1024, 9, "minrpm 77");
  const struct {
    const char* name;
    std::string text;
    float min_rpm, low, high;
    int bias_count, scale_count;
    float gain4;  // tap 4's gain
    bool own_table;
  } cases[] = {
      {"empty", "", 1000, -2.5f, 2.5f, 1, 1, 0, false},
      {"pipe_one_tap", "pipe 3 1 -0.5 4 4\n", 1000, -2.5f, 2.5f, 1, 1, -0.5f, false},
      {"pipe_length_only", "pipe 5\n", 1000, -2.5f, 2.5f, 1, 1, -0.85f / 16, false},
      {"keys", "minrpm 1500\nlowtorque -1\nhightorque 4\n", 1500, -1, 4, 1, 1, 0, false},
      {"patterns", "bias 0 50\nscale 1\n", 1000, -2.5f, 2.5f, 2, 1, 0, false},
      {"empty_patterns", "bias\nscale x\n", 1000, -2.5f, 2.5f, 1, 1, 0, false},
      {"comments", "# minrpm 3\nminrpm 4 # not 5\n  minrpm 6\n", 4, -2.5f, 2.5f, 1, 1, 0, false},
      {"not_finite", "minrpm nan\nlowtorque inf\nhightorque -inf\nbias 1 nan 2\n", 1000, -2.5f, 2.5f, 1, 1, 0, false},
      {"keys_must_end", "biased 3 4\nscales 1 2 3\n", 1000, -2.5f, 2.5f, 1, 1, 0, false},
      {"table", "soundtable   @esoundtest/t.soundtable  \r\n", 1000, -2.5f, 2.5f, 1, 1, 0, true},
      {"missing_table", "soundtable @esoundtest/none.soundtable\n", 1000, -2.5f, 2.5f, 1, 1, 0, false},
      {"unsafe_table", "soundtable @../t.soundtable\n", 1000, -2.5f, 2.5f, 1, 1, 0, false},
      {"long_line", long_line + "\nbias 1 2 3\n", 1000, -2.5f, 2.5f, 3, 1, 0, false},
  };
  for (auto& c : cases) {
    std::string name = std::string(c.name) + ".braap";
    files.put(name, c.text);
    engine_sound_params p = *esound_builtin("250f");
    ASSERT_EQ(esound_read_braap(&p, ("@esoundtest/" + name).c_str()), 1) << c.name;
    EXPECT_FLOAT_EQ(p.min_rpm, c.min_rpm) << c.name;
    EXPECT_FLOAT_EQ(p.low_torque, c.low) << c.name;
    EXPECT_FLOAT_EQ(p.high_torque, c.high) << c.name;
    EXPECT_EQ(p.bias_count, c.bias_count) << c.name;
    EXPECT_EQ(p.scale_count, c.scale_count) << c.name;
    EXPECT_FLOAT_EQ(p.tap_gains[4], c.gain4) << c.name;
    EXPECT_EQ(p.table != esound_builtin("250f")->table, c.own_table) << c.name;
  }
  engine_sound_params p = *esound_builtin("250f");
  EXPECT_EQ(esound_read_braap(&p, "@esoundtest/absent.braap"), 0);
}

TEST(EngineSound, SoundTableFiles) {
  data_files files;
  files.put("a.raw", sine_cycle(300));
  files.put("b.raw", sine_cycle(90) + "\x01");  // a trailing odd byte is dropped
  files.put("empty.raw", "");
  files.put("odd.raw", "\x01");
  const struct {
    const char* name;
    const char* text;
    bool good;
  } cases[] = {
      {"good", "SOUNDTABLE 2 2\n1000 8000\n0 1\n"
               "-1 3 @esoundtest/a.raw\n4 -2 7 -1 3 @esoundtest/b.raw\n-1 1 @esoundtest/a.raw\n-1 2 @esoundtest/b.raw\n",
       true},
      {"header", "SOUNDTABEL 1 1 0 0 -1 1 @esoundtest/a.raw\n", false},
      {"no_rows", "SOUNDTABLE 0 1 0 -1 1 @esoundtest/a.raw\n", false},
      {"too_many", "SOUNDTABLE 100000 100000 0 0 -1 1 @esoundtest/a.raw\n", false},
      {"negative", "SOUNDTABLE -2 1\n", false},
      {"missing_key", "SOUNDTABLE 2 1 1000\n", false},
      {"nan_key", "SOUNDTABLE 1 1 nan 0 -1 1 @esoundtest/a.raw\n", false},
      {"bad_remap", "SOUNDTABLE 1 1 0 0 1 x -1 1 @esoundtest/a.raw\n", false},
      {"no_cycles", "SOUNDTABLE 1 1 0 0 -1 0.5 @esoundtest/a.raw\n", false},
      {"inf_cycles", "SOUNDTABLE 1 1 0 0 -1 inf @esoundtest/a.raw\n", false},
      {"no_file", "SOUNDTABLE 1 1 0 0 -1 1\n", false},
      {"missing_raw", "SOUNDTABLE 1 1 0 0 -1 1 @esoundtest/none.raw\n", false},
      {"empty_raw", "SOUNDTABLE 1 1 0 0 -1 1 @esoundtest/empty.raw\n", false},
      {"odd_raw", "SOUNDTABLE 1 1 0 0 -1 1 @esoundtest/odd.raw\n", false},
      {"unsafe_raw", "SOUNDTABLE 1 1 0 0 -1 1 @esoundtest/../esoundtest/a.raw\n", false},
      {"plain_path_raw", "SOUNDTABLE 1 1 0 0 -1 1 /etc/passwd\n", false},
  };
  for (auto& c : cases) {
    std::string name = std::string("@esoundtest/") + c.name + ".soundtable";
    files.put(std::string(c.name) + ".soundtable", c.text);
    sound_table* t = esound_load_table(name.c_str());
    EXPECT_EQ(t != nullptr, c.good) << c.name;
  }
  sound_table* t = esound_load_table("@esoundtest/good.soundtable");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t, esound_load_table("@esoundtest/good.soundtable")) << "read once, then cached";
  ASSERT_EQ(t->rows, 2);
  ASSERT_EQ(t->columns, 2);
  const sound_table_cell& c01 = t->cells[1];
  EXPECT_FLOAT_EQ(c01.row_key, 1000);
  EXPECT_FLOAT_EQ(c01.column_key, 1);
  EXPECT_EQ(c01.cycles, 3);
  EXPECT_EQ(c01.sample_count, 90);
  ASSERT_EQ(c01.remap_count, 3);
  EXPECT_EQ(c01.remap[0], 1);  // 4 mod 3
  EXPECT_EQ(c01.remap[1], 1);  // -2 floored
  EXPECT_EQ(c01.remap[2], 1);
  EXPECT_FLOAT_EQ(t->cells[2].row_key, 8000);
  EXPECT_EQ(t->cells[0].sample_count, 300);
  EXPECT_EQ(t->cells[0].samples, t->cells[2].samples) << "raw samples read once";
  EXPECT_NEAR(t->cells[0].samples[75], 0.8f, 1e-3f);
}

// Raw samples are kept once per file, whatever spelling of its name a
// cell uses (the data index finds names without regard to letter case),
// and all tables together hold at most 16 Mi samples: eight raw files of
// the largest size fit, a ninth fails its table. The 4 MiB files are
// gzip members of a few KB each, as a player could be sent them.
TEST(EngineSound, RawSamplesOncePerFileAndBoundedTogether) {
  esound_free_tables();  // nothing an earlier test loaded counts
  data_files files;
  files.put("shared.raw", sine_cycle(300));
  std::string eight, nine;
  for (int i = 0; i < 9; i++) {
    const std::string raw = "@esoundtest/big" + std::to_string(i) + ".raw";
    if (i < 8) eight += " -1 1 " + raw;
    nine += " -1 1 " + raw;
  }
  ASSERT_EQ(system(("cd '" + files.root + "' && head -c 4194304 /dev/zero | gzip -n > big0.raw.gz && for i in 1 2 3 4 5 6 7 8;"
                    " do cp big0.raw.gz big$i.raw.gz; done")
                       .c_str()),
            0);
  files.put("spellings.soundtable",
            "SOUNDTABLE 1 4 0 0 1 2 3 -1 1 @esoundtest/shared.raw -1 1 @esoundtest/SHARED.raw"
            " -1 1 @esoundtest/Shared.Raw -1 1 @esoundtest/shared.RAW\n");
  files.put("eight.soundtable", "SOUNDTABLE 1 8 0 0 1 2 3 4 5 6 7" + eight + "\n");
  files.put("nine.soundtable", "SOUNDTABLE 1 9 0 0 1 2 3 4 5 6 7 8" + nine + "\n");
  vfs_forget();  // the index lists the files just written

  sound_table* t = esound_load_table("@esoundtest/spellings.soundtable");
  ASSERT_NE(t, nullptr);
  for (int c = 1; c < 4; c++) EXPECT_EQ(t->cells[c].samples, t->cells[0].samples) << "cell " << c;
  esound_free_tables();

  sound_table* fits = esound_load_table("@esoundtest/eight.soundtable");
  ASSERT_NE(fits, nullptr);
  EXPECT_EQ(fits->cells[7].sample_count, 1 << 21);
  EXPECT_NE(fits->cells[7].samples, fits->cells[0].samples);
  msg_log_clear();
  const std::string mark = log_file_mark();
  EXPECT_EQ(esound_load_table("@esoundtest/nine.soundtable"), nullptr);
  ASSERT_EQ(msg_log.next, 1);
  EXPECT_STREQ(msg_log.lines[0], "(0, 8) Error reading '@esoundtest/big8.raw'");
  EXPECT_NE(log_file_after(mark).find("Can't read '@esoundtest/big8.raw': the sound tables' samples would pass 16777216"),
            std::string::npos);
  msg_log_clear();
}

// A description is parsed once per file: every bike of a field asks for it
// again, on every base its class gives, and each gets what a fresh parse of
// the file onto its own base gives; a table line that fails is told once.
TEST(EngineSound, DescriptionsOncePerFile) {
  esound_free_tables();
  data_files files;
  files.put("one.raw", sine_cycle(64));
  files.put("t.soundtable", "SOUNDTABLE 1 1 0 0 -1 1 @esoundtest/one.raw\n");
  files.put("d.braap", "pipe 3 1 -0.5 4 6\nminrpm 1500\nbias 1 2 3\nsoundtable @esoundtest/none.soundtable\n"
                       "soundtable @esoundtest/t.soundtable\n");
  vfs_forget();
  const char* classes[] = {"50", "125", "250f", "250"};
  engine_sound_params fresh[4];
  for (int c = 0; c < 4; c++) {
    esound_free_tables();
    fresh[c] = *esound_builtin(classes[c]);
    ASSERT_EQ(esound_read_braap(&fresh[c], "@esoundtest/d.braap"), 1) << classes[c];
  }
  esound_free_tables();
  msg_log_clear();
  for (int bike = 0; bike < 160; bike++) {
    const int c = bike % 4;
    engine_sound_params p = *esound_builtin(classes[c]);
    ASSERT_EQ(esound_read_braap(&p, bike % 2 ? "@esoundtest/D.braap" : "@esoundtest/d.braap"), 1) << bike;
    EXPECT_EQ(p.firings_per_revolution, fresh[c].firings_per_revolution) << bike;
    EXPECT_EQ(p.min_rpm, 1500) << bike;
    EXPECT_EQ(p.low_torque, fresh[c].low_torque) << bike;
    EXPECT_EQ(p.bias_count, 3) << bike;
    EXPECT_EQ(p.scale_count, fresh[c].scale_count) << bike;
    EXPECT_EQ(0, memcmp(p.scale, fresh[c].scale, sizeof p.scale)) << bike;
    EXPECT_EQ(0, memcmp(p.tap_offsets, fresh[c].tap_offsets, sizeof p.tap_offsets)) << bike;
    EXPECT_EQ(0, memcmp(p.tap_gains, fresh[c].tap_gains, sizeof p.tap_gains)) << bike;
    ASSERT_NE(p.table, nullptr);
    EXPECT_EQ(p.table->columns, 1) << bike;
  }
  int errors = 0;
  for (int i = 0; i < msg_log.next; i++) errors += strstr(msg_log.lines[i], "Error reading") != nullptr;
  EXPECT_EQ(errors, 1);
  msg_log_clear();
}

// Sound tables are cached by the file a name resolves to, failures too: a
// damaged table asked for in 64 letter-case spellings is read once, 64
// spellings of a good one share one table, and a raw file that failed is
// not read again for the next table that names it.
TEST(EngineSound, TablesOncePerFileFailuresIncluded) {
  esound_free_tables();
  data_files files;
  files.put("tone.raw", sine_cycle(300));
  files.put("damaged.soundtable", "SOUNDTABLE 1 2 0 0 1 -1 1 @esoundtest/tone.raw -1 1\n");
  files.put("good.soundtable", "SOUNDTABLE 1 1 0 0 -1 1 @esoundtest/tone.raw\n");
  vfs_forget();
  auto spelling = [](const char* base, int k) {
    std::string name = base;
    for (size_t i = 0, bit = 0; i < name.size() && bit < 6; i++)
      if (isalpha((unsigned char)name[i])) name[i] = (k >> bit++ & 1) ? (char)toupper(name[i]) : name[i];
    return "@esoundtest/" + name + ".soundtable";
  };
  msg_log_clear();
  sound_table* good = esound_load_table(spelling("good", 0).c_str());
  ASSERT_NE(good, nullptr);
  for (int k = 0; k < 64; k++) {
    EXPECT_EQ(esound_load_table(spelling("damaged", k).c_str()), nullptr) << k;
    EXPECT_EQ(esound_load_table(spelling("good", k).c_str()), good) << k;
  }
  int cell_errors = 0;
  for (int i = 0; i < msg_log.next; i++) cell_errors += strstr(msg_log.lines[i], "(0, 1) Error reading") != nullptr;
  EXPECT_EQ(cell_errors, 1);

  // A raw file without samples fails its table; mended in place (the same
  // file), it stays failed for the next table until the caches are freed.
  files.put("silent.raw", "");
  files.put("first.soundtable", "SOUNDTABLE 1 1 0 0 -1 1 @esoundtest/silent.raw\n");
  files.put("second.soundtable", "SOUNDTABLE 1 1 0 0 -1 1 @esoundtest/SILENT.raw\n");
  vfs_forget();
  EXPECT_EQ(esound_load_table("@esoundtest/first.soundtable"), nullptr);
  files.put("silent.raw", sine_cycle(300));
  vfs_forget();
  EXPECT_EQ(esound_load_table("@esoundtest/second.soundtable"), nullptr);
  esound_free_tables();
  EXPECT_NE(esound_load_table("@esoundtest/second.soundtable"), nullptr);
  msg_log_clear();
}

TEST(EngineSound, FrameVolume) {
  const struct {
    int held, page, local;
    float want;
  } cases[] = {{1, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 1, 0}, {0, 1, 0, 0.25f}, {1, 1, 0, 0}};
  for (auto& c : cases) EXPECT_FLOAT_EQ(esound_frame_volume(c.held, c.page, c.local, 10), c.want);
  EXPECT_FLOAT_EQ(esound_frame_volume(0, 0, 0, 4), 0.4f);
}

// ---- scripted races recorded through the game's own audio calls

struct spectrum {
  std::map<double, double> bins;
  double peak() const {
    double best = 0, at = 0;
    for (auto& b : bins)
      if (b.first > 3 && b.second > best) {
        best = b.second;
        at = b.first;
      }
    return at;
  }
};

std::string sox_raw(const std::string& file) {
  return "sox -t raw -r 88320 -e unsigned -b 8 -c 2 '" + file + "' -n";
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// sox's power spectrum of both channels mixed, between two times, at 2000 Hz.
spectrum measure(const std::string& file, double from, double length) {
  spectrum s;
  std::istringstream in(run(sox_raw(file) + " trim " + std::to_string(from) + " " + std::to_string(length) +
                            " remix - rate 2000 stat -freq"));
  std::string line;
  while (std::getline(in, line)) {
    double f, m;
    char extra;
    if (sscanf(line.c_str(), "%lf %lf %c", &f, &m, &extra) == 2) s.bins[f] += m;
  }
  return s;
}

// sox's RMS level of one channel in dB.
double rms_db(const std::string& file, int channel) {
  std::string out = run(sox_raw(file) + " remix " + std::to_string(channel) + " stats");
  size_t at = out.find("RMS lev dB");
  if (at == std::string::npos) return -1000;
  return atof(out.c_str() + at + 10);
}

class EngineSoundRecording : public physics_test {
 protected:
  data_files* files = nullptr;
  std::string recording;
  void SetUp() override {
    physics_test::SetUp();
    files = new data_files;
    // One clean sine cycle per firing and no pipe: the fundamental is the
    // firing rate.
    files->put("sine.raw", sine_cycle(1024));
    files->put("sine.soundtable", "SOUNDTABLE 1 1 0 0 -1 1 @esoundtest/sine.raw\n");
    files->put("sine.braap", "soundtable @esoundtest/sine.soundtable\nminrpm 100\n");
    recording = test_scratch_dir() + "/race.raw";
    record_audio_path = recording.c_str();
    game_open_audio();
    ASSERT_NE(audio_device, nullptr);
    for (int k = 0; k < 3; k++) camera_position[k] = camera_velocity[k] = 0;
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(camera_rotation, identity, sizeof identity);
  }
  void TearDown() override {
    for (int i = 0; i < RIDER_SLOTS; i++) {
      esound_free_stream(&engine_sounds[i]);
      if (rider_bikes[i]) bike_destroy(rider_bikes[i]);
      rider_bikes[i] = nullptr;
    }
    game_close_audio();
    record_audio_path = nullptr;
    delete files;
    physics_test::TearDown();
  }
  bike* rider(int slot, const char* model, float rpm, float x, float z) {
    bike* b = bike_create(model, slot, "1", nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(b, nullptr);
    bike_disable(b);
    b->engine_speed = rpm / 9.549296f;
    bike_set_throttle(b, 1);
    place(b, x, z, 0);
    rider_bikes[slot] = b;
    esound_create(&engine_sounds[slot], b, "@esoundtest/sine.png");
    return b;
  }
  void place(bike* b, float x, float z, float vx) {
    dBodySetPosition(bike_frame_body(b), x, 0, z);
    dBodySetLinearVel(bike_frame_body(b), vx, 0, 0);
  }
  // One frame per tick: the frame's sound step, then the tick's block.
  void ride(int ticks, bike* moving = nullptr, float speed = 0) {
    for (int t = 0; t < ticks; t++) {
      if (moving) {
        const dReal* p = dBodyGetPosition(bike_frame_body(moving));
        place(moving, (float)p[0] + speed * (float)TICK_SECONDS, (float)p[2], speed);
      }
      game_sound_step(0, 0, 1);
      game_record_audio_block();
    }
  }
  std::string finish() {
    game_close_audio();
    return recording;
  }
};

// Rate, volume and pan handed to the stream, read back from the mixer.
TEST_F(EngineSoundRecording, DopplerDistanceAndPanOfTheStream) {
  const float c = 1140.63f;
  const struct {
    const char* what;
    float x, z, vx, vz, factor;
    int rate, volume, pan;
  } cases[] = {
      {"camera at the bike", 0, 0, 50, 0, 1, 44100, 32767, 0},
      {"1 ft ahead", 0, -1, 0, 0, 1, 44100, 32767, 0},
      {"49 ft ahead", 0, -49, 0, 0, 1, 44100, 16383, 0},
      {"half the factor", 0, -1, 0, 0, 0.5f, 44100, 16383, 0},
      {"to the right", 10, 0, 0, 0, 1, 44100, 27593, 32767},
      {"to the left", -10, 0, 0, 0, 1, 44100, 27593, -32767},
      {"closing at 0.9 c", 0, -10, 0, 0.9f * c, 1, 5512, 27593, 0},
      {"faster than sound", 0, -10, 0, 1.5f * c, 1, 5512, 27593, 0},
      {"going at 0.5 c", 0, -10, 0, -0.5f * c, 1, 29400, 27593, 0},
  };
  bike* b = rider(0, "cr125", 6000, 0, 0);
  for (auto& k : cases) {
    place(b, k.x, k.z, k.vx);
    dBodySetLinearVel(bike_frame_body(b), k.vx, 0, k.vz);
    esound_synthesise(b, &engine_sounds[0], k.factor);
    const norl_mixer_sound* m = (const norl_mixer_sound*)engine_sounds[0].sound;
    EXPECT_NEAR(m->rate, k.rate, 1) << k.what;
    EXPECT_NEAR(m->volume, k.volume, 1) << k.what;
    EXPECT_EQ(m->pan, k.pan) << k.what;
  }
}

TEST_F(EngineSoundRecording, FundamentalIsTheFiringRate) {
  const struct {
    const char* model;
    float rpm, hz;  // rpm x firings per revolution / 60
  } cases[] = {{"crf250(2009)", 6000, 50}, {"cr125", 4500, 75}, {"crf250(2009)", 300, 5}};
  for (auto& c : cases) {
    game_close_audio();
    game_open_audio();
    bike* b = rider(0, c.model, c.rpm, 0, -10);
    ride(128 * 3);
    std::string file = finish();
    EXPECT_EQ(read_file(file).size(), 128u * 3 * 1380) << "one block per tick";
    double f = measure(file, 0.5, 2.4).peak();
    EXPECT_NEAR(f, c.hz, 1.5) << c.model << " at " << c.rpm << " rpm";
    esound_free_stream(&engine_sounds[0]);
    bike_destroy(b);
    rider_bikes[0] = nullptr;
  }
}

TEST_F(EngineSoundRecording, BalanceFollowsThePan) {
  const struct {
    float x;
    int louder;  // 1 left, 2 right, 0 neither
  } cases[] = {{15, 2}, {-15, 1}, {0, 0}};
  for (auto& c : cases) {
    game_close_audio();
    game_open_audio();
    bike* b = rider(0, "cr125", 6000, c.x, -2);
    ride(128 * 2);
    std::string file = finish();
    double left = rms_db(file, 1), right = rms_db(file, 2);
    if (c.louder == 2) {
      EXPECT_GT(right, left + 10) << c.x;
    } else if (c.louder == 1) {
      EXPECT_GT(left, right + 10) << c.x;
    } else {
      EXPECT_NEAR(left, right, 0.5) << c.x;
    }
    esound_free_stream(&engine_sounds[0]);
    bike_destroy(b);
    rider_bikes[0] = nullptr;
  }
}

// Pipes of any finite size, as the console takes them: the taps read
// inside the ring and the ring holds finite samples of at most 16.
TEST_F(EngineSoundRecording, ExtremePipesKeepTheRingFinite) {
  const struct {
    float length, spread, gain;
    int first, last;
  } cases[] = {{3e38f, -3e38f, 3e38f, 0, 15},  {-3e38f, 3e38f, -3e38f, 0, 15}, {0.5f, 0.4f, 3e38f, 0, 15},
               {1e-30f, 1e-30f, -3e38f, 0, 15}, {20, 2, -1e20f, 0, 15},
               // Two taps whose products overflow to inf of either sign.
               {0.5f, 0.4f, 3e38f, 0, 1}, {0.05f, 0.04f, -3e38f, 7, 8}};
  for (auto& c : cases) {
    bike* b = rider(0, "cr125", 6000, 0, -10);
    engine_sound& e = engine_sounds[0];
    esound_set_pipe_taps(&e.params, c.length, c.spread, c.gain, c.first, c.last);
    for (int i = 0; i < 16; i++) {
      EXPECT_GE(delay_of(e.params, i), 0) << c.length << " tap " << i;
      EXPECT_LT(delay_of(e.params, i), ESOUND_HISTORY) << c.length << " tap " << i;
    }
    ride(128 * 2);
    int bad = 0;
    for (float h : e.history) bad += !(h >= -16 && h <= 16);
    EXPECT_EQ(0, bad) << c.length << " " << c.spread << " " << c.gain;
    esound_free_stream(&e);
    bike_destroy(b);
    rider_bikes[0] = nullptr;
  }
}

// The firing count runs on past 2^31 firings: the speed patterns go on
// from the right entries and every firing keeps the bike's speed.
TEST_F(EngineSoundRecording, FiringCountPastTwoToTheThirtyFirst) {
  bike* b = rider(0, "cr125", 6000, 0, -10);
  engine_sound& e = engine_sounds[0];
  e.cycle_counter = 2147483647 - 20;
  e.params.scale_count = 3;
  e.params.scale[0] = e.params.scale[1] = e.params.scale[2] = 1;
  e.params.bias_count = 7;
  for (int i = 0; i < 7; i++) e.params.bias[i] = 0;
  int low = 0;
  for (int t = 0; t < 128; t++) {
    ride(1);
    if (t > 0) low += fabsf(e.cycle_frequency - 100) > 1;  // 6000 rpm, one firing a turn
  }
  EXPECT_EQ(0, low);
  EXPECT_GT((int64_t)e.cycle_counter, (int64_t)2147483647 + 50);
  esound_free_stream(&e);
  bike_destroy(b);
  rider_bikes[0] = nullptr;
}

TEST_F(EngineSoundRecording, DopplerShiftsAPassingBike) {
  // 120 ft/s past the camera, 20 ft in front: pitch up while coming, down
  // while going, by the ratios the speed of sound gives far from the line.
  bike* b = rider(0, "cr125", 6000, -360, -20);
  ride(128 * 6, b, 120);
  std::string file = finish();
  const double f0 = 100;
  double coming = measure(file, 0.3, 1.7).peak(), going = measure(file, 4.0, 1.7).peak();
  EXPECT_NEAR(coming, f0 / (1 - 120 / 1140.63), 2.5);
  EXPECT_NEAR(going, f0 / (1 + 120 / 1140.63), 2.5);
}

}  // namespace

namespace {

// The game itself, offscreen, for a few seconds of a race on the starter
// track; its log.
// A loaded machine can take seconds to start the game, so the recording run
// is given longer than the log checks need.
std::string run_game_briefly(const std::string& args, const std::string& env, int seconds = 4) {
  std::string tmp = test_scratch_dir();
  std::string log = tmp + "/game_log.txt";
  std::string cmd = "cd '" + tmp + "' && env -u DISPLAY -u WAYLAND_DISPLAY CI=true SDL_VIDEODRIVER=offscreen KV_HOME='" +
                    GRAVELRUN_GAME_DIR "' NORL_LOGFILE='" + log + "' " + env + " timeout -s TERM " + std::to_string(seconds) + " '" GRAVELRUN_EXE
                    "' --track rabbithill --lock-fps 64 " + args + " </dev/null >/dev/null 2>&1";
  EXPECT_NE(system(cmd.c_str()), -1);
  return read_file(log);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST(EngineSoundGame, RecordsTheRaceAndRunsSilentWithoutADevice) {
  std::string file = test_scratch_dir() + "/game.raw";
  std::string log = run_game_briefly("--record-audio '" + file + "'", "", 10);
  EXPECT_NE(log.find("Opening readback audio...\n"), std::string::npos) << log;
  std::string bytes = read_file(file);
  EXPECT_GT(bytes.size(), 128u * 1380) << "at least a second of race";
  EXPECT_GT(rms_db(file, 1), -40) << "the engine is heard";

  log = run_game_briefly("", "SDL_AUDIODRIVER=nosuchdriver");
  EXPECT_NE(log.find("GL_VERSION"), std::string::npos) << "the game ran";
  EXPECT_EQ(count_of(log, "No audio output: the game runs silent\n"), 1u) << log;
  log = run_game_briefly("", "SDL_AUDIODRIVER=dummy");
  EXPECT_NE(log.find("DirectSound opened\n"), std::string::npos);
  EXPECT_EQ(count_of(log, "No audio output"), 0u);
}

}  // namespace

namespace {

// The starter data's descriptions, found by class through the fallback
// names, in a process of its own (the data folder is chosen once).
int starter_descriptions() {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  if (!vfs_find_game_data() || !vfs_build_index()) return 2;
  physics_open_library();
  physics_world = dWorldCreate();
  contact_group = dJointGroupCreate(0);
  engine_sound e;
  bike* four = bike_create("crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
  bike* two = bike_create("cr125", 1, "1", nullptr, nullptr, nullptr, nullptr);
  bike* mini = bike_create("rs50kx", 2, "1", nullptr, nullptr, nullptr, nullptr);
  if (!four || !two || !mini) return 3;
  e.sound = nullptr;
  esound_create(&e, four, nullptr);
  if (!e.params.table || e.params.table->rows != 5 || e.params.table->columns != 2) return 4;
  if (e.params.min_rpm != 1300 || e.params.tap_gains[0] != -0.55f / 12 || e.params.tap_gains[12] != 0) return 5;
  if (e.params.bias_count != 6 || e.params.scale_count != 4) return 6;
  esound_create(&e, two, nullptr);
  if (e.params.table != esound_builtin("125")->table || e.params.min_rpm != 1800) return 7;
  if (e.params.firings_per_revolution != 1 || e.params.bias_count != 7) return 8;
  esound_create(&e, mini, nullptr);
  if (e.params.min_rpm != 2500 || e.params.high_torque != 1.5f || e.params.tap_gains[1] != 0) return 9;
  return 0;
}

TEST(EngineSound, StarterDescriptionsByClass) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(starter_descriptions()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
