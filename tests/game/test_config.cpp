// The config file: lines read into the settings, the stability preset,
// saving in its fixed order through a temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>

#include "bike/bike.h"
#include "core/caps.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/config.h"
#include "game/game.h"
#include "game/race.h"
#include "game/settings.h"
#include "tests/bike/bike_test_support.h"
#include "tests/bike/race_harness.h"
#include "../test_files.h"
#include "../track/track_fixture.h"

namespace {

// Checks config_load, config_save and the parsing beneath them against a real config file in the
// test home folder. Most tests write text through lines, which loads it at once, and then read the
// global settings; the saving tests call saved and compare the file's bytes. Those settings are
// shared by the whole process, so the Config fixture deletes the file and restores the defaults
// around each test, and loops restore them again between cases. The last test uses a second
// fixture with a physics world, to ride bikes on the settings it has loaded.
std::string config_path() { return track_test::home_dir() + "config"; }

// Replaces the whole file. The fatal assertion needs a function returning void, and it leaves only
// this function, not the test that called it.
void write_text(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// The settings as start-up leaves them before the file (with the four
// texture-variant lists), and again after.
class Config : public ::testing::Test {
 protected:
  // The reset comes first because the later steps read what it sets: the bike graphics prefix
  // depends on the selected bike, and the stability preset on the stability value.
  static void defaults() {
    settings_reset_defaults();
    menu_list_texture_variants(&riding_gear_variants, "rider_body-");
    menu_list_texture_variants(&helmet_variants, "rider_head-");
    menu_list_texture_variants(&bike_graphics_variants, game_bike_graphics_prefix(settings_bike_option()));
    menu_list_texture_variants(&wheel_graphics_variants, "wheels-");
    config_apply_stability((int)assist_settings.stability.value);
    config_apply_graphics_preset(0);
  }
  void SetUp() override {
    // The search folders are found once per process: the same data folder
    // as every other test that reads game data.
    setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
    defaults();
    vfs_make_dirs(track_test::home_dir().c_str());
    remove(config_path().c_str());
  }
  // The file goes as well as the settings, so a later test that loads a config does not find this
  // one's.
  void TearDown() override {
    remove(config_path().c_str());
    defaults();
  }
  // Loading works on top of the current settings, so what the text leaves out keeps its value from
  // before, including from an earlier call in the same test.
  static void lines(const std::string& text) {
    write_text(config_path(), text);
    config_load();
  }
  // Also overwrites whatever config file the test had written. The check is non-fatal because a
  // fatal one cannot be used in a function that returns a value.
  static std::string saved() {
    EXPECT_EQ(1, config_save());
    return read_file(config_path());
  }
};

// Shared by the preset test and the line test, so that calling the preset directly and reading a
// stability line are held to the same number.
const double SLOW_DAMPING_AT_50 = 1.75;

}  // namespace

TEST_F(Config, StabilityPresetInterpolatesAndClamps) {
  // The column returned is a whole number even where the values lie between columns: 90 gives
  // column 4, yet roll damping is 77.5 and not the 80 found at 100. Below 0 and above 100 the ends
  // apply, so -20 reads as 0 and 500 as 100.
  struct row {
    int stability, column;
    double roll_damping, slow_damping_factor, direct_steering;
  } rows[] = {
      {50, 2, 65, SLOW_DAMPING_AT_50, 1}, {100, 4, 80, 2, 0},  {0, 0, 40, 1, 1},
      {90, 4, 77.5, 2, 0.5},              {-20, 0, 40, 1, 1},  {500, 4, 80, 2, 0},
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.column, config_apply_stability(r.stability)) << r.stability;
    EXPECT_NEAR(r.roll_damping, assist_settings.assists[ASSIST_ROLL_DAMPING].value, 1e-4) << r.stability;
    EXPECT_NEAR(r.slow_damping_factor, assist_settings.assists[ASSIST_SLOW_DAMPING_FACTOR].value, 1e-4)
        << r.stability;
    EXPECT_NEAR(r.direct_steering, assist_settings.assists[ASSIST_DIRECT_STEERING].value, 1e-4) << r.stability;
  }
}

TEST_F(Config, LinesOfEveryKind) {
  // Each row is a whole file and one setting to look at afterwards. A number outside the range is
  // limited (70 laps become 50), while text that is no number leaves the default of 5. Later lines
  // win: roll_damping=10 after stability=50 stays 10, but before it the preset overwrites it with
  // 65. Slot keys need two digits, so slot5 changes nothing.
  struct row {
    const char* text;
    // A function rather than a pointer, because the rows read both numbers and option indexes, all
    // turned into double. The lambdas capture nothing, which is what lets them convert to this
    // type.
    double (*read)();
    double want;
  } rows[] = {
      {"laps=70", [] { return race_settings.laps.value; }, 50},
      {"laps=2.4", [] { return race_settings.laps.value; }, (double)2.4f},  // not snapped to the step
      {"laps=many", [] { return race_settings.laps.value; }, 5},
      {"laps=nan", [] { return race_settings.laps.value; }, 5},
      {"minutes=inf", [] { return race_settings.minutes.value; }, 60},  // an infinity is limited, as any value
      {"fov=1e40", [] { return graphics_settings.fov.value; }, 170},
      {"Laps=9", [] { return race_settings.laps.value; }, 5},  // keys are case-sensitive
      {"laps 9", [] { return race_settings.laps.value; }, 5},  // no "=": skipped
      {"stability=50", [] { return assist_settings.assists[ASSIST_ROLL_DAMPING].value; }, 65},
      {"stability=50", [] { return assist_settings.assists[ASSIST_SLOW_DAMPING_FACTOR].value; }, SLOW_DAMPING_AT_50},
      {"stability=50\nroll_damping=10", [] { return assist_settings.assists[ASSIST_ROLL_DAMPING].value; }, 10},
      {"roll_damping=10\nstability=50", [] { return assist_settings.assists[ASSIST_ROLL_DAMPING].value; }, 65},
      {"stability=100.9", [] { return assist_settings.stability.value; }, 100},
      {"stability=100.9", [] { return assist_settings.assists[ASSIST_ROLL_LIMIT_ANGLE].value; }, 35},
      {"xres=800", [] { return (double)settings.xres; }, 800},
      {"xres=0", [] { return (double)settings.xres; }, 640},
      {"yres=-480", [] { return (double)settings.yres; }, 480},
      {"draw_fps=x", [] { return (double)settings.draw_fps; }, 0},
      {"skill=Expert", [] { return (double)race_settings.skill.current; }, 2},
      {"skill=expert", [] { return (double)race_settings.skill.current; }, 0},
      {"slot05=Robot (4 stroke)", [] { return (double)race_settings.slots[5].current; }, GATE_ROBOT_250},
      {"slot39=Human", [] { return (double)race_settings.slots[39].current; }, GATE_HUMAN},
      {"slot40=Human\nslot5=Human", [] { return (double)race_settings.slots[5].current; }, GATE_EMPTY},
      {"use_fbo=No", [] { return (double)graphics_settings.render_texture.current; }, RENDER_HARDWARE_COPY},
      {"use_fbo=Yes", [] { return (double)graphics_settings.render_texture.current; }, RENDER_HARDWARE_DIRECT},
      {"use_fbo=No\nrender_texture=Software", [] { return (double)graphics_settings.render_texture.current; },
       RENDER_SOFTWARE},
      {"ground_texture_distance=5\nunknown=1", [] { return graphics_settings.ground_detail.value; }, 70},
      {"ground_detail=12=3", [] { return graphics_settings.ground_detail.value; }, 12},
  };
  for (const row& r : rows) {
    // Without this a row that expects an untouched default could see the value of the row before.
    Config::defaults();
    lines(std::string(r.text) + "\n");
    EXPECT_NEAR(r.want, r.read(), 1e-5) << r.text;
  }
}

TEST_F(Config, BikeAliasesAndBikeGraphicsReset) {
  // The graphics line comes first on purpose: the bike line after it lists the new bike's graphics
  // and leaves the choice at entry 0, "default". The short name kx250f picks the option with the
  // year in it.
  lines("bike_texture=nonesuch\nbike=kx250f\n");
  EXPECT_STREQ("kx250f(2008)", settings_bike_options[rider_settings.bike.current]);
  EXPECT_EQ(0, rider_settings.bike_texture.current);
  ASSERT_GE(rider_settings.bike_texture.option_count, 1);
  EXPECT_STREQ("default", rider_settings.bike_texture.options[0]);
  lines("bike=yz250f_se(2006)\n");
  EXPECT_EQ(12, rider_settings.bike.current);
  // This follows a load that chose option 12, so an unchanged 12 shows that an unknown bike
  // neither falls back to the first option nor clears the choice.
  lines("bike=yz250f(2011)\n");
  EXPECT_EQ(12, rider_settings.bike.current);  // no such option: unchanged
}

// Bike after bike: each bike line lists that bike's graphics as a file of
// that one bike line does, also when the file comes back to a bike it named
// before, and the line after the last bike picks among that bike's own.
TEST_F(Config, BikeGraphicsFollowEveryBikeLine) {
  // Two graphics for one bike and one for the other, so a list left over from the wrong bike
  // differs in its length as well as its names.
  const char* const files[] = {"crf250-red.png", "kx125-blue.png", "kx125-green.png"};
  for (const char* name : files) write_text(track_test::home_dir() + name, "");
  vfs_forget();  // the index lists the files just written
  // Puts the bike, its whole list of graphics and the texture chosen into one string, so a single
  // comparison covers all three. Entry 2 of the textures is the bike's.
  auto listed = [] {
    const char* textures[4];
    settings_local_rider_textures(textures);
    std::string all = std::string(settings_bike_options[rider_settings.bike.current]) + ":";
    for (int i = 0; i < rider_settings.bike_texture.option_count; i++)
      all += std::string(" ") + rider_settings.bike_texture.options[i];
    return all + " = " + (textures[2] ? textures[2] : "none");
  };
  // What a file with a single bike line gives, for each of the two bikes. The long files further
  // down must end with exactly the same string.
  std::string alone[2];
  const char* const bikes[2][2] = {{"crf250", "red"}, {"kx125", "green"}};
  for (int k = 0; k < 2; k++) {
    defaults();
    lines(std::string("bike=") + bikes[k][0] + "\nbike_texture=" + bikes[k][1] + "\n");
    alone[k] = listed();
    EXPECT_NE(alone[k].find(std::string(" = @") + bikes[k][0] + "-" + bikes[k][1] + ".png"), std::string::npos)
        << alone[k];
  }
  std::string text;
  // A hundred bike lines that switch bikes each time, so entries piling up or left behind from one
  // line to the next would show in the final list.
  for (int i = 0; i < 50; i++) text += "bike=crf250\nbike=kx125\n";
  for (int k = 0; k < 2; k++) {
    defaults();
    // For the first bike this names crf250 twice in a row, for the second it changes from crf250
    // to kx125, so both a repeated and a changed bike are covered.
    lines(text + "bike=crf250\nbike_texture=red\nbike=" + bikes[k][0] + "\nbike_texture=" + bikes[k][1] + "\n");
    EXPECT_EQ(alone[k], listed());
  }
  // The home folder is shared by the tests of the process, so these files must not stay in it.
  for (const char* name : files) remove((track_test::home_dir() + name).c_str());
}

// A file longer than the game ever writes is read up to the cap on its
// lines, with one line in the log.
TEST_F(Config, LinesPastTheCapAreNotRead) {
  // One filler fewer than the cap makes laps=9 the last line that is read; as many fillers as the
  // cap push it one line past the end, and laps stays at 5.
  for (int64_t fillers : {(int64_t)CAP_CONFIG_LINES - 1, (int64_t)CAP_CONFIG_LINES}) {
    defaults();
    std::string text;
    for (int64_t i = 0; i < fillers; i++) text += "bike=kx125\n";
    // Taken before the load, so that only log text written by this round is searched.
    const std::string mark = log_file_mark();
    lines(text + "laps=9\n");
    const bool within = fillers < CAP_CONFIG_LINES;
    EXPECT_NEAR(within ? 9 : 5, race_settings.laps.value, 1e-6) << fillers;
    const std::string note = "'config' holds more than " + std::to_string(CAP_CONFIG_LINES) + " lines";
    EXPECT_EQ(!within, log_file_after(mark).find(note) != std::string::npos) << fillers;
  }
}

TEST_F(Config, TextsAreCutAndHistoryEntriesMustFit) {
  // 126 characters are the longest history entry taken, and 127 the shortest one refused. The name
  // is 80 long, well past the 63 that are kept.
  std::string long_name(80, 'n'), fits(126, 'h'), too_long(127, 'h');
  lines("name=" + long_name + "\nnumber=12345\nserver_name_hist00=" + fits + "\nserver_name_hist01=" + too_long +
        "\nserver_name_hist02=\nserver_name_hist16=x\n");
  EXPECT_EQ(std::string(63, 'n'), rider_settings.name.text);
  EXPECT_STREQ("123", rider_settings.number.text);
  EXPECT_EQ(fits, multiplayer_settings.server_name_history[0]);
  // An entry that is too long is left out whole, unlike the name and the number, which are cut to
  // what fits.
  EXPECT_STREQ("", multiplayer_settings.server_name_history[1]);
  EXPECT_STREQ("", multiplayer_settings.server_name_history[2]);
}

TEST_F(Config, BindingForms) {
  // Exactly one of the two names is set in each row, and EXPECT_STREQ treats two nulls as equal,
  // so the null also checks that the other kind was cleared. Brackets that do not hold two
  // numbers, or never close, are part of the key name. A range may run downwards, as -0.1 to -0.9
  // does.
  struct row {
    const char* text;
    const char* key_name;
    const char* axis_name;
    float lo, hi;
  } rows[] = {
      {"(0.062500,0.937500)joy0-axis1", nullptr, "joy0-axis1", 0.0625f, 0.9375f},
      {"(-0.1,-0.9)wheel", nullptr, "wheel", -0.1f, -0.9f},
      {"x", "x", nullptr, 0, 1},
      {"(k)x", "x", nullptr, 0, 1},
      {"   x", "x", nullptr, 0, 1},
      {"(k)right ctrl", "right ctrl", nullptr, 0, 1},
      {"(no close", "(no close", nullptr, 0, 1},
      {"(a,b)pedal", "(a,b)pedal", nullptr, 0, 1},
  };
  for (const row& r : rows) {
    // Starts as key "q" with code 7, so a row shows that the old name and the old code are both
    // replaced.
    widget_key_binding b{"T", "q", 7, nullptr, nullptr, 0, 1, UI_NO_RECT};
    EXPECT_EQ(1, config_parse_binding(&b, r.text)) << r.text;
    EXPECT_STREQ(r.key_name, b.key_name) << r.text;
    EXPECT_STREQ(r.axis_name, b.axis_name) << r.text;
    EXPECT_EQ(0, b.key_code) << r.text;
    EXPECT_FLOAT_EQ(r.lo, b.axis_min) << r.text;
    EXPECT_FLOAT_EQ(r.hi, b.axis_max) << r.text;
  }
  // An axis range of no width, or not a number, is refused: the binding stays.
  for (const char* text : {"(0.5,0.5)joy", "(nan,1)joy", "(0,inf)joy"}) {
    widget_key_binding b{"T", "q", 7, nullptr, nullptr, 0, 1, UI_NO_RECT};
    EXPECT_EQ(0, config_parse_binding(&b, text)) << text;
    EXPECT_STREQ("q", b.key_name) << text;
    EXPECT_EQ(7, b.key_code) << text;
  }
  // The refused throttle line leaves the default key "x", and the clutch line after it is still
  // read.
  lines("throttle_key=(0.5,0.5)joy\nclutch_key=(0,1)joy0-axis2\n");
  EXPECT_STREQ("x", control_bindings[BIND_THROTTLE].key_name);
  EXPECT_STREQ("joy0-axis2", control_bindings[BIND_CLUTCH].axis_name);
}

TEST_F(Config, SaveLoadSaveGivesTheSameBytes) {
  race_settings.laps.value = 12;
  race_settings.slots[0].current = GATE_ROBOT_125;
  rider_settings.bike.current = 15;
  ui_entry_set_text(&rider_settings.name, "Some Body");
  assist_settings.stability.value = 60;
  config_apply_stability(60);
  // Set after the preset, so it differs from what stability 60 gives. It survives the load only if
  // the file names stability before the single assists, since a stability line overwrites them.
  assist_settings.assists[ASSIST_LEVELING].value = 33;
  graphics_settings.fov.value = 95;
  strcpy(multiplayer_settings.server_name_history[3], "race.example");
  control_bindings[BIND_LEFT].key_name = nullptr;
  control_bindings[BIND_LEFT].axis_name = "joy0-axis0";
  // These fractions are exact in binary and fit the six decimals of the file, so nothing is lost
  // between saving and loading.
  control_bindings[BIND_LEFT].axis_min = -0.0625f;
  control_bindings[BIND_LEFT].axis_max = -0.9375f;
  // With neither name set there is nothing to write, so the file has no step_key line at all.
  control_bindings[BIND_STEP].key_name = nullptr;  // neither key nor axis
  std::string first = saved();
  EXPECT_EQ(std::string::npos, first.find("step_key"));
  EXPECT_NE(std::string::npos, first.find("\nleft_key=(-0.062500,-0.937500)joy0-axis0\n"));
  EXPECT_NE(std::string::npos, first.find("\nlaps=12.000000\n"));
  EXPECT_NE(std::string::npos, first.find("\nslot00=Robot (2 stroke)\nslot01=Empty\n"));
  EXPECT_NE(std::string::npos, first.find("\nserver_name_hist15=\n"));
  EXPECT_EQ(0u, first.find("xres=640\nyres=480\ndraw_fps=0\n"));

  // Without the reset the settings would still hold the values from before the save, and the load
  // would prove nothing.
  defaults();
  config_load();
  EXPECT_STREQ(".", control_bindings[BIND_STEP].key_name);  // read back as its default
  EXPECT_EQ(33, assist_settings.assists[ASSIST_LEVELING].value);
  EXPECT_EQ(15, rider_settings.bike.current);
  // The load could not restore an absent line, so the binding is back at its default. It has to be
  // cleared again or the second file would have one line more.
  control_bindings[BIND_STEP].key_name = nullptr;
  EXPECT_EQ(first, saved());
}

TEST_F(Config, CarriageReturnLineFeedReadsTheSame) {
  // Covers a number, a text, an option, a key and a history entry, as a carriage return left on
  // the end would spoil each in its own way: the option, for one, would match no name.
  std::string text = "laps=7\nname=Crlf Rider\nskill=Amateur\nthrottle_key=(k)q\nserver_name_hist00=host\n";
  lines(text);
  std::string lf = saved();
  defaults();
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  lines(crlf);
  EXPECT_STREQ("Crlf Rider", rider_settings.name.text);
  // Comparing the saved files checks every setting at once, not just the name.
  EXPECT_EQ(lf, saved());
}

TEST_F(Config, AFailedSaveSaysSoAndKeepsTheOldFile) {
  write_text(config_path(), "laps=9\n");
  msg_log_clear();
  {
    // Lasts only to the closing brace, so the old file must be written before it, and the checks
    // after it run without the limit.
    const file_size_cap full_disk(0);  // no write finds room
    EXPECT_EQ(0, config_save());
  }
  EXPECT_TRUE(track_test::log_has("Can't write \"config\""));
  EXPECT_EQ("laps=9\n", read_file(config_path()));
  EXPECT_TRUE(temporaries_in(track_test::home_dir()).empty());
  EXPECT_TRUE(temporaries_in(GRAVELRUN_GAME_DIR).empty()) << "the temporary never lands in the data folder";
  // No file at all: the defaults stay and nothing is said.
  remove(config_path().c_str());
  msg_log_clear();
  config_load();
  // The laps=9 above went straight to disk and was never loaded, so 5 is the default and not a
  // value put back.
  EXPECT_EQ(5, race_settings.laps.value);
  EXPECT_FALSE(track_test::log_has("config"));
}

namespace {

// A bike field and the config file of the home folder, the setup and
// assist settings put back afterwards.
class ConfigRide : public flat_field_bike_test {
 protected:
  assist_settings_record saved_assists_;
  bike_setup_settings_record saved_setup_;
  void SetUp() override {
    start(0.5f);
    bike_destroy(b);  // the fixture's own bike stays out of these rides
    // The fixture's pointer must not go on naming a bike that is gone.
    b = nullptr;
    // Copied before the test loads its file, since loading writes into these global records.
    saved_assists_ = assist_settings;
    saved_setup_ = bike_setup_settings;
    vfs_make_dirs(track_test::home_dir().c_str());
  }
  void TearDown() override {
    remove(config_path().c_str());
    // The loaded values would otherwise stay for whatever test runs next in this process.
    assist_settings = saved_assists_;
    bike_setup_settings = saved_setup_;
    flat_field_bike_test::TearDown();
  }
};

}  // namespace

// A hand-written config may store any number inside a slider's range,
// down to next to nothing: every setup and assist at 1e-20 is taken, and
// the setup it gives rides on every model without the solver giving up.
TEST_F(ConfigRide, AStoredSetupOfNextToNothingRides) {
  // No stability line is among these, as it would put the preset's values over the assists.
  const char* keys[] = {
      "leveling", "roll_damping", "roll_limit_angle", "roll_limit_factor", "steering_damping", "steering_strength",
      "max_steering_force", "direct_steering", "slow_damping_speed", "slow_damping_factor", "land_damping_falloff",
      "land_damping_factor", "auto_clutch_rpms", "brake_torque", "rear_brake_torque", "max_dab_speed",
      "front_sprocket_adjustment", "rear_sprocket_adjustment", "fork_compression_adjustment",
      "fork_rebound_adjustment", "fork_spring_rate_adjustment", "fork_preload_adjustment",
      "fork_oil_level_adjustment", "shock_compression_adjustment", "shock_rebound_adjustment",
      "shock_spring_rate_adjustment", "shock_preload_adjustment", "rider_yspring", "rider_ydamping",
      "rider_zspring", "rider_zdamping", "rider_mass_distribution"};
  std::string text;
  for (const char* k : keys) text += std::string(k) + "=1e-20\n";
  write_text(config_path(), text);
  config_load();
  // Compared relative to its size: a fixed tolerance such as 1e-5 would also accept 0. A float
  // holds 1e-20 without rounding it to zero, so the solver really gets the tiny number.
  EXPECT_FLOAT_EQ(1e-20f, (float)bike_setup_settings.rider_yspring.value);
  EXPECT_FLOAT_EQ(0.33f, (float)bike_setup_settings.rider_mass_distribution.value);  // its minimum
  for (const bike_model& m : bike_model_table) {
    bike* x = bike_create(m.name, 0, "1", nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(x) << m.name;
    // The setup is applied to a bike that exists already, so it must come after bike_create and
    // before the ride.
    race_apply_bike_setup(x);
    bike_translate(x, 256, 12, 256);
    // Made anew for each model and before the ride, so the count belongs to this bike alone.
    solver_messages messages;
    race_harness::ride_hard_and_crash(x, 256, 12, 256);
    EXPECT_TRUE(race_harness::bike_finite(x)) << m.name;
    EXPECT_EQ(messages.seen(), 0) << m.name;
    // Takes the bike out of the world before the next model is placed at the same spot.
    bike_destroy(x);
  }
}
