// The race and setup pages: the bike setup's conversions and live edits,
// paged lists, series lineups, the Server history and the video modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "game/game.h"
#include "game/menu.h"
#include "game/menu_pages.h"
#include "game/net.h"
#include "game/race.h"
#include "game/settings.h"
#include "tests/bike/bike_test_support.h"

namespace {

const int UP = 0x1148, DOWN = 0x1150, LEFT = 0x114B, RIGHT = 0x114D, ENTER = 0x101C, PGUP = 0x1149, PGDN = 0x1151;

// Known keys, saved settings and slots, a closed menu afterwards.
class Pages : public physics_test {
 protected:
  menu_key_codes saved_keys;
  ui_key_codes saved_ui;
  assist_settings_record saved_assists;
  bike_setup_settings_record saved_setup;
  multiplayer_settings_record saved_multiplayer;
  char saved_server_text[128];
  bike* saved_bike0;
  int saved_viewed, saved_control0, saved_no_arcade, saved_description_changed;
  bike* b = nullptr;
  void SetUp() override {
    physics_test::SetUp();
    saved_keys = menu_keys;
    saved_ui = ui_keys;
    saved_assists = assist_settings;
    saved_setup = bike_setup_settings;
    saved_multiplayer = multiplayer_settings;
    snprintf(saved_server_text, sizeof saved_server_text, "%s", multiplayer_settings.server_name.text);
    saved_viewed = viewed_rider;
    saved_control0 = rider_controls[0];
    saved_no_arcade = no_arcade_active;
    saved_description_changed = net_description_changed;
    menu_keys = menu_key_codes{UP, DOWN, LEFT, RIGHT, ENTER, 0, 0, 0, 0, 0, PGUP, PGDN};
    menu_bind_widget_keys();
    menu_page_changed = 0;
    b = bike_create("crf250(2009)", 0, "7", nullptr, nullptr, nullptr, nullptr);
    saved_bike0 = rider_bikes[0];
    rider_bikes[0] = b;
    viewed_rider = 0;
    rider_controls[0] = RIDER_LOCAL;
  }
  void TearDown() override {
    rider_bikes[0] = saved_bike0;
    bike_destroy(b);
    assist_settings = saved_assists;
    bike_setup_settings = saved_setup;
    multiplayer_settings = saved_multiplayer;
    ui_entry_set_text(&multiplayer_settings.server_name, saved_server_text);
    viewed_rider = saved_viewed;
    rider_controls[0] = saved_control0;
    no_arcade_active = saved_no_arcade;
    net_description_changed = saved_description_changed;
    menu_keys = saved_keys;
    ui_keys = saved_ui;
    menu_open_page(MENU_NO_PAGE);
    server_history_index = -1;
    physics_test::TearDown();
  }
  void keys(int code, int times = 1) {
    for (int i = 0; i < times; i++) menu_key(code);
  }
};

}  // namespace

// Each setting against the setter it feeds, with the value converted as the
// table says: a second bike given the setter calls by hand is the oracle.
TEST_F(Pages, BikeSetupConversionTable) {
  assist_settings.assists[ASSIST_ROLL_LIMIT_ANGLE].value = 30;
  assist_settings.assists[ASSIST_LEVELING].value = 12;
  assist_settings.assists[ASSIST_DIRECT_STEERING].value = 0.5;
  assist_settings.assists[ASSIST_LAND_DAMPING_FALLOFF].value = 0.125;
  bike_setup_settings_record& s = bike_setup_settings;
  s.max_dab_speed.value = 15;
  s.auto_clutch_rpms.value = 3200;
  s.brake_torque.value = 130;
  s.rear_brake_torque.value = 90;
  s.front_sprocket_adjustment.value = 1;
  s.rear_sprocket_adjustment.value = -2;
  s.fork_compression_adjustment.value = 80;
  s.fork_rebound_adjustment.value = 20;
  s.fork_spring_rate_adjustment.value = 70;
  s.fork_preload_adjustment.value = 10;
  s.fork_oil_level_adjustment.value = 90;
  s.shock_compression_adjustment.value = 0;
  s.shock_rebound_adjustment.value = 100;
  s.shock_spring_rate_adjustment.value = 25;
  s.shock_preload_adjustment.value = 60;
  s.rider_yspring.value = 40;
  s.rider_ydamping.value = 30;
  s.rider_zspring.value = 20;
  s.rider_zdamping.value = 10;
  s.rider_mass_distribution.value = 0.45;
  s.front_brake.current = 0;
  s.rear_brake.current = 1;
  s.auto_shift.current = 0;
  s.auto_dab.current = 1;
  s.arcade.current = 1;

  bike* oracle = bike_create("crf250(2009)", 1, "8", nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(oracle, nullptr);
  bike_set_roll_limit_angle(oracle, 0.52359879f);  // 30 degrees
  bike_set_leveling(oracle, 12);
  bike_set_direct_steering(oracle, 0.5f);
  bike_set_landing_damping_falloff(oracle, 0.125f);
  bike_set_max_dab_speed(oracle, 22);  // 15 MPH in ft/s
  bike_set_auto_clutch_rpm(oracle, 3200);
  bike_set_front_brake_torque(oracle, 130);
  bike_set_rear_brake_torque(oracle, 90);
  bike_set_sprockets(oracle, 1, -2);
  bike_set_fork(oracle, 1.3f, 0.7f, 0.7f, 0.1f, 0.9f);
  bike_set_shock(oracle, 0.5f, 1.5f, 0.25f, 0.6f);
  bike_set_rider_springs(oracle, 0.4f, 0.2f);
  bike_set_rider_damping(oracle, 0.3f, 0.1f);
  bike_set_rider_mass_distribution(oracle, 0.45f);

  struct stop_case {
    int option;
    bool wheelies, stoppies;
  } stops[] = {{0, false, false}, {1, true, true}, {2, false, true}};
  for (const stop_case& c : stops) {
    s.stop_wheelies.current = c.option;
    race_apply_bike_setup(b);
    EXPECT_EQ(c.wheelies, (b->flags & BIKE_FLAG_STOP_WHEELIES) != 0) << c.option;
    EXPECT_EQ(c.stoppies, (b->flags & BIKE_FLAG_STOP_STOPPIES) != 0) << c.option;
  }
  const bike_setup& got = b->setup;
  const bike_setup& want = oracle->setup;
  struct field {
    const char* name;
    float got, want;
  } fields[] = {{"roll_limit_angle", got.roll_limit_angle, want.roll_limit_angle},
                {"leveling", got.leveling, want.leveling},
                {"direct_steering", got.direct_steering, want.direct_steering},
                {"landing_damping_falloff", got.landing_damping_falloff, want.landing_damping_falloff},
                {"max_dab_speed", got.max_dab_speed, want.max_dab_speed},
                {"auto_clutch_rpm", got.auto_clutch_rpm, want.auto_clutch_rpm},
                {"front_brake_torque", got.front_brake_torque, want.front_brake_torque},
                {"rear_brake_torque", got.rear_brake_torque, want.rear_brake_torque},
                {"final_drive", got.final_drive, want.final_drive},
                {"fork_compression", got.fork_compression, want.fork_compression},
                {"fork_rebound", got.fork_rebound, want.fork_rebound},
                {"fork_spring", got.fork_spring, want.fork_spring},
                {"fork_preload", got.fork_preload, want.fork_preload},
                {"fork_oil", got.fork_oil, want.fork_oil},
                {"shock_compression", got.shock_compression, want.shock_compression},
                {"shock_rebound", got.shock_rebound, want.shock_rebound},
                {"shock_spring", got.shock_spring, want.shock_spring},
                {"shock_preload", got.shock_preload, want.shock_preload},
                {"rider_vertical_spring", got.rider_vertical_spring, want.rider_vertical_spring},
                {"rider_forward_spring", got.rider_forward_spring, want.rider_forward_spring},
                {"rider_vertical_damping", got.rider_vertical_damping, want.rider_vertical_damping},
                {"rider_forward_damping", got.rider_forward_damping, want.rider_forward_damping}};
  for (const field& f : fields) EXPECT_FLOAT_EQ(f.want, f.got) << f.name;
  EXPECT_NEAR(got.max_dab_speed, 22.0f, 1e-5);
  EXPECT_EQ(0, b->flags & BIKE_FLAG_FRONT_ANTILOCK);
  EXPECT_NE(0, b->flags & BIKE_FLAG_REAR_ANTILOCK);
  EXPECT_EQ(0, b->flags & BIKE_FLAG_AUTO_SHIFT);
  EXPECT_NE(0, b->flags & BIKE_FLAG_AUTO_DAB);
  EXPECT_NE(0, b->flags & BIKE_FLAG_ARCADE);
  // A server that forbids arcade physics keeps it off whatever the setting.
  no_arcade_active = 1;
  race_apply_bike_setup(b);
  EXPECT_EQ(0, b->flags & BIKE_FLAG_ARCADE);
  bike_destroy(oracle);
}

// Edits reach the viewed bike at once, but only when it is this machine's.
TEST_F(Pages, SetupEditsAreLiveOnlyForTheLocalViewedBike) {
  menu_open_page(MENU_BIKE_SETUP_PAGE);
  keys(DOWN, 12);  // Braking Torque (Front)
  bike_setup_settings.brake_torque.value = 200;
  keys(RIGHT);
  EXPECT_EQ(210, bike_setup_settings.brake_torque.value);
  EXPECT_EQ(210, b->setup.front_brake_torque);

  // Stability 49.6 to 50.6 crosses an integer: the preset for 50 applies.
  menu_row = 10;
  assist_settings.stability.value = 49.6;
  assist_settings.assists[ASSIST_ROLL_DAMPING].value = 1;
  keys(RIGHT);
  EXPECT_FLOAT_EQ(50.6f, (float)assist_settings.stability.value);
  EXPECT_FLOAT_EQ(65.0f, (float)assist_settings.assists[ASSIST_ROLL_DAMPING].value);  // halfway 60..70
  EXPECT_FLOAT_EQ(65.0f, b->setup.roll_damping);
  // '*' opens the assists page; an assist there goes to its own setter.
  menu_key('*');
  EXPECT_EQ(MENU_STABILITY_PAGE, menu_current_page);
  keys(DOWN, 3);  // Roll Limit Angle
  assist_settings.assists[ASSIST_ROLL_LIMIT_ANGLE].value = 89;
  keys(RIGHT);
  EXPECT_FLOAT_EQ(0.5f * (float)M_PI, b->setup.roll_limit_angle);
  EXPECT_FLOAT_EQ(50.6f, (float)assist_settings.stability.value);

  // A robot, a replay rider or nobody: the settings change, the bike not.
  menu_open_page(MENU_SUSPENSION_PAGE);
  keys(DOWN, 1);  // Fork Compression Damping
  for (int control : {RIDER_ROBOT, RIDER_REMOTE}) {
    rider_controls[0] = control;
    float before = b->setup.fork_compression;
    double setting = bike_setup_settings.fork_compression_adjustment.value;
    keys(RIGHT);
    EXPECT_EQ(setting + 1, bike_setup_settings.fork_compression_adjustment.value) << control;
    EXPECT_EQ(before, b->setup.fork_compression) << control;
  }
  rider_controls[0] = RIDER_LOCAL;
  viewed_rider = NO_SLOT;
  keys(RIGHT);  // nobody viewed: nothing to reach, nothing breaks
  viewed_rider = 0;
  keys(RIGHT);
  bike* oracle = bike_create("crf250(2009)", 1, "8", nullptr, nullptr, nullptr, nullptr);
  bike_set_fork(oracle, (float)(bike_setup_settings.fork_compression_adjustment.value * 0.01 + 0.5), 1, 0.5f, 0.5f,
                0.5f);
  EXPECT_FLOAT_EQ(oracle->setup.fork_compression, b->setup.fork_compression);
  bike_destroy(oracle);

  // Switching Arcade Physics on while the server forbids it keeps it off.
  menu_open_page(MENU_BIKE_SETUP_PAGE);
  menu_row = 15;
  bike_setup_settings.arcade.current = 0;
  no_arcade_active = 1;
  keys(RIGHT);
  EXPECT_EQ(1, bike_setup_settings.arcade.current);
  EXPECT_EQ(0, b->flags & BIKE_FLAG_ARCADE);
  // Stop Wheelies "Front Only" is the stoppie guard alone.
  menu_row = 18;
  bike_setup_settings.stop_wheelies.current = 1;
  keys(RIGHT);
  EXPECT_EQ(0, b->flags & BIKE_FLAG_STOP_WHEELIES);
  EXPECT_NE(0, b->flags & BIKE_FLAG_STOP_STOPPIES);
}

// The chooser over a long choice: pages of 20, empty rows stepped over.
TEST_F(Pages, ChooserPagesAndRowStepping) {
  static const char* const three[] = {"a", "b", "c"};
  widget_choice small{"Small", three, 3, 0, UI_NO_RECT};
  menu_open_page(MENU_BIKE_SETUP_PAGE);
  menu_open_chooser(&small, "Choose Small");
  EXPECT_EQ(MENU_CHOOSER_PAGE, menu_current_page);
  keys(DOWN, 4);  // Prev Page, a, b, c
  EXPECT_EQ(4, menu_row);
  keys(DOWN);
  EXPECT_EQ(22, menu_row);  // on to Next Page
  keys(UP);
  EXPECT_EQ(4, menu_row);  // back to the third entry
  keys(UP);
  menu_key(ENTER);
  EXPECT_EQ(1, small.current);
  EXPECT_EQ(MENU_BIKE_SETUP_PAGE, menu_current_page);

  // Exactly 20 options are one page: Next Page stays on page 0.
  static const char* twenty[20];
  static char names[45][8];
  for (int i = 0; i < 45; i++) snprintf(names[i], sizeof names[i], "o%d", i);
  for (int i = 0; i < 20; i++) twenty[i] = names[i];
  EXPECT_EQ(1, menu_list_pages(20));
  EXPECT_EQ(1, menu_list_pages(0));
  EXPECT_EQ(3, menu_list_pages(41));
  widget_choice full{"Full", twenty, 20, 0, UI_NO_RECT};
  menu_open_chooser(&full, "Choose");
  menu_row = 22;
  menu_key(ENTER);
  menu_row = 21;
  menu_key(ENTER);
  EXPECT_EQ(19, full.current);
  // 45 options: the last page holds five, and Next Page past it stays there.
  static const char* many[45];
  for (int i = 0; i < 45; i++) many[i] = names[i];
  widget_choice long_choice{"Long", many, 45, 0, UI_NO_RECT};
  menu_open_chooser(&long_choice, "Choose");
  for (int i = 0; i < 3; i++) {
    menu_row = 22;
    menu_key(ENTER);
  }
  menu_row = 22;
  keys(UP);
  EXPECT_EQ(6, menu_row);  // the fifth entry of page 2
  menu_key(ENTER);
  EXPECT_EQ(44, long_choice.current);
}

// Start, Enter Next Event: a click starts whether or not it lands on the
// label (the menu is closed first; the race itself is refused here for
// want of a track).
TEST_F(Pages, StartRowsTakeAClickAnywhere) {
  const int MOUSE = 0x2000;
  menu_keys.cursor_left = MOUSE;
  menu_bind_widget_keys();
  const int saved_x = cursor_x, saved_y = cursor_y, saved_track = selected_track;
  const int saved_series = selected_series, saved_current = current_series, saved_event = current_event;
  points_series* saved_list = series_list;
  const int saved_count = series_count;
  int saved_controls[RIDER_SLOTS];
  memcpy(saved_controls, rider_controls, sizeof saved_controls);
  cursor_x = cursor_y = -5000;  // outside every rectangle
  selected_track = -1;
  rider_bikes[0] = nullptr;  // the refused start frees every slot's bike
  series_event event = {};
  event.track = -1;
  points_series series = {};
  series.name = "Test Series";
  series.event_count = 1;
  series.events = &event;
  series_list = &series;
  series_count = 1;
  selected_series = 0;
  current_series = current_event = -1;
  for (int page : {MENU_NEW_RACE_PAGE, MENU_TIME_TRIAL_PAGE, MENU_SERIES_EVENT_PAGE}) {
    menu_open_page(page);
    menu_row = 1;
    menu_key(MOUSE);
    EXPECT_EQ(MENU_NO_PAGE, menu_current_page) << page;
  }
  EXPECT_EQ(0, current_series);
  EXPECT_EQ(0, current_event);
  series_list = saved_list;
  series_count = saved_count;
  selected_series = saved_series;
  current_series = saved_current;
  current_event = saved_event;
  selected_track = saved_track;
  cursor_x = saved_x;
  cursor_y = saved_y;
  memcpy(rider_controls, saved_controls, sizeof saved_controls);
  rider_bikes[0] = b;
}

TEST_F(Pages, SeriesGateOrderAndLineups) {
  int order[40];
  ASSERT_EQ(15, menu_series_gate_order(14, order));
  for (int i = 0; i < 15; i++) EXPECT_EQ(6 + 2 * i, order[i]);
  ASSERT_EQ(40, menu_series_gate_order(15, order));
  const int centred[] = {10, 9, 11, 8, 12, 7, 13, 6, 14, 5, 15, 4, 16, 3, 17, 2, 18, 1, 19, 0, 20};
  for (int i = 0; i < 21; i++) EXPECT_EQ(centred[i], order[i]);

  static points_series s;
  static series_event events[2];
  memset(&s, 0, sizeof s);
  memset(events, 0, sizeof events);
  s.events = events;
  s.event_count = 2;
  s.robot_count = 3;
  s.robots[0] = 42;
  s.robots[1] = 20;
  s.robots[2] = 77;
  int lineup[160];
  menu_series_lineup(&s, lineup);
  EXPECT_EQ(1042, lineup[0]);
  EXPECT_EQ(1020, lineup[1]);
  EXPECT_EQ(1077, lineup[2]);
  EXPECT_EQ(LINEUP_LOCAL, lineup[3]);
  // After the first event the lowest-ranked pick first: an unplaced robot
  // (result 3 = R) and the local rider last (3rd) pick gates 6 and 8.
  s.events_completed = 1;
  int results[4] = {0, 3, 1, 2};
  memcpy(events[0].results, results, sizeof results);
  menu_series_lineup(&s, lineup);
  EXPECT_EQ(1020, lineup[6]);
  EXPECT_EQ(LINEUP_LOCAL, lineup[8]);
  EXPECT_EQ(1077, lineup[10]);
  EXPECT_EQ(1042, lineup[12]);
  EXPECT_EQ(0, lineup[0]);

  // More riders than the 40 gates: the gates fill, nothing lands beyond.
  static points_series big;
  static series_event big_events[2];
  memset(&big, 0, sizeof big);
  big.events = big_events;
  big.event_count = 2;
  big.events_completed = 1;
  big.robot_count = 60;
  for (int i = 0; i < 60; i++) big.robots[i] = 20 + i;
  for (int i = 0; i <= 60; i++) big_events[0].results[i] = i;
  menu_series_lineup(&big, lineup);
  int filled = 0;
  for (int i = 0; i < 160; i++) filled += lineup[i] != 0;
  EXPECT_EQ(40, filled);
  for (int i = 40; i < 160; i++) EXPECT_EQ(0, lineup[i]) << i;
  EXPECT_EQ(LINEUP_LOCAL, lineup[10]);  // the last-placed picks first
  EXPECT_EQ(1079, lineup[9]);

  // Standings: by total, ties by the latest round's rank.
  events[0].standings_points[0] = 25;
  events[0].standings_points[1] = 20;
  events[0].standings_points[2] = 20;
  events[0].standings_points[3] = 10;
  int ranking[4] = {1, 2, 0, 3};
  memcpy(events[0].ranking, ranking, sizeof ranking);
  int totals[4], last[4];
  menu_series_standings(&s, totals, last);
  EXPECT_EQ(20, totals[0]);
  EXPECT_EQ(20, totals[1]);
  EXPECT_EQ(25, totals[2]);
  struct line {
    int rider, total, last_rank;
  } a{0, 20, 1}, b2{1, 20, 2}, c{2, 25, 0};
  EXPECT_LT(menu_compare_standings(&c, &a), 0);
  EXPECT_LT(menu_compare_standings(&a, &b2), 0);
  EXPECT_GT(menu_compare_standings(&b2, &a), 0);
}

TEST_F(Pages, LineupRotationIsFloored) {
  int lineup[160] = {};
  lineup[0] = 1;
  lineup[159] = 2;
  menu_rotate_lineup(lineup, 1);
  EXPECT_EQ(2, lineup[0]);
  EXPECT_EQ(1, lineup[1]);
  menu_rotate_lineup(lineup, -2);
  EXPECT_EQ(1, lineup[159]);
  EXPECT_EQ(2, lineup[158]);
}

TEST_F(Pages, ServerHistoryBrowsing) {
  multiplayer_settings_record& m = multiplayer_settings;
  memset(m.server_name_history, 0, sizeof m.server_name_history);
  ui_entry_set_text(&m.server_name, "typed");
  menu_open_page(MENU_MULTIPLAYER_PAGE);
  menu_row = 3;
  // An empty history leaves the text and the index alone.
  menu_key(PGUP);
  EXPECT_STREQ("typed", m.server_name.text);
  EXPECT_EQ(-1, server_history_index);
  strcpy(m.server_name_history[0], "typed");
  strcpy(m.server_name_history[1], "older");
  strcpy(m.server_name_history[2], "oldest");
  menu_key(PGUP);  // entry 0 is the text itself: on to entry 1
  EXPECT_STREQ("older", m.server_name.text);
  EXPECT_EQ(1, server_history_index);
  menu_key(PGUP);
  menu_key(PGUP);  // nothing older than entry 2
  EXPECT_STREQ("oldest", m.server_name.text);
  EXPECT_EQ(2, server_history_index);
  menu_key(PGDN);
  EXPECT_STREQ("older", m.server_name.text);
  menu_key(PGDN);
  menu_key(PGDN);
  EXPECT_EQ(-1, server_history_index);
  EXPECT_STREQ("typed", m.server_name.text);
  EXPECT_LE(m.server_name.caret, 5);

  // Connect: a new name goes on top of the history and is dialled next.
  ui_entry_set_text(&m.server_name, "race.example:19801");
  menu_row = 1;
  menu_key(ENTER);
  EXPECT_EQ(MENU_NO_PAGE, menu_current_page);
  EXPECT_STREQ("race.example:19801", connect_address);
  EXPECT_STREQ("race.example:19801", m.server_name_history[0]);
  EXPECT_STREQ("typed", m.server_name_history[1]);
  EXPECT_STREQ("oldest", m.server_name_history[3]);
  connect_address = nullptr;
}
