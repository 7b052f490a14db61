// Frame pacing, the online slew and tick dispatch on a fake clock.
#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <ode/ode.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "core/vfs.h"
#include "game/cameras.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/local_rider.h"
#include "game/menu.h"
#include "game/net.h"
#include "game/net_state.h"
#include "game/options.h"
#include "game/race.h"
#include "game/replay.h"
#include "game/settings.h"
#include "platform/norl_internal.h"
#include "track/track.h"

namespace {

// A clock whose sleeps advance it exactly; each frame's work costs `work`.
struct fake_time {
  double now = 100.0;
  double slept = 0.0;
  int sleeps = 0;
};
double fake_now(void* user) { return ((fake_time*)user)->now; }
// Stands in for a real sleep: it moves `now` forward by the amount asked for and keeps a total and
// a count. The count tells a frame that never slept apart from one that slept for almost nothing.
void fake_sleep(void* user, int seconds, int microseconds) {
  fake_time* t = (fake_time*)user;
  double d = seconds + microseconds * 1e-6;
  // Like any real clock, a sleep (even of 0) lets some time pass.
  if (d < 1e-6) d = 1e-6;
  t->now += d;
  t->slept += d;
  t->sleeps++;
}

// Most of what the loop reads is global, so SetUp puts those globals into a known offline,
// remote-riders state before each test. Globals it does not set, such as the bike and race
// settings, the classification and the free camera, carry over between tests in one process, so a
// test that changes them has to put them back itself.
struct loop_fixture : ::testing::Test {
  fake_time time;
  // The clock is given the address of `time`, so a test that moves `time.now` moves what the loop
  // reads.
  frame_clock clock{fake_now, fake_sleep, &time};
  frame_loop_state s;
  norl_window* window = nullptr;

  void SetUp() override {
    lock_fps = 0;
    warp_mode = 0;
    net_socket = -1;
    connect_address = nullptr;
    current_track = nullptr;
    quit_requested = 0;
    editor_enabled = 0;
    menu_current_page = MENU_NO_PAGE;
    viewed_rider = 0;
    for (int i = 0; i < RIDER_SLOTS; i++) {
      rider_controls[i] = RIDER_REMOTE;
      rider_bikes[i] = nullptr;
    }
    window = norl_window_alloc("loop");
    gl_window = window;
    // The global loop and the fixture's own loop state are both reset on the fake clock. The tests
    // below drive the fixture's own one.
    game_frame_loop_reset(&frame_loop, &clock);
    game_bind_inputs();
    game_frame_loop_reset(&s, &clock);
  }
  void TearDown() override {
    // Inputs are closed while the window still exists; the window is freed after that.
    game_close_inputs();
    gl_window = nullptr;
    norl_window_free(window);
    lock_fps = 0;
    warp_mode = 0;
    // A tick with a server address opens the client's socket: closed
    // again, as every test found it.
    net_reset();
    quit_requested = 0;
  }
  // One frame that took `work` seconds before pacing; the ticks it ran.
  int frame(double work) {
    // The clock moves before the call, so the work counts as time already spent in this frame. The
    // expected return value of 1 means the loop goes on, so a test that ends the loop must call
    // game_run_frame itself.
    time.now += work;
    s.ticks_this_frame = 0;
    EXPECT_EQ(1, game_run_frame(&s));
    return s.ticks_this_frame;
  }
  int key(int binding) { return control_bindings[binding].key_code; }
  // Event times are whole milliseconds while a tick is 7.8125 ms, so a time is rounded before it
  // is matched to a tick: 9.980375 s becomes 9980. Keep test times well away from a tick's edge.
  void push(int code, int pressed, double at) { norl_push_event_ms(window, code, pressed, (int32_t)lround(at * 1000)); }
};

TEST_F(loop_fixture, LockFpsAdvancesExactlyOneNthHoweverLongTheFrameTook) {
  lock_fps = 32;  // 4 ticks a frame
  EXPECT_EQ(4, frame(0.001));
  // A 31.25 ms frame with 1 ms of work leaves 30.25 ms to sleep. The tolerance covers the rounding
  // to whole microseconds.
  EXPECT_NEAR(1.0 / 32 - 0.001, time.slept, 2e-6);
  double slept = time.slept;
  EXPECT_EQ(4, frame(0.3));  // a slow frame sleeps not at all and still advances 1/32 s
  // Exact equality proves that sleep was not called at all, since even a sleep of 0 would add a
  // microsecond on this clock.
  EXPECT_DOUBLE_EQ(slept, time.slept);
  EXPECT_DOUBLE_EQ(1.0 / 32, s.frame_advance);
  // Simulated time is the sum of two fixed steps; the 0.3 s the second frame really took leaves no
  // trace in it.
  EXPECT_DOUBLE_EQ(2 * (1.0 / 32), s.target_time);

  lock_fps = 30;
  double before = s.target_time;
  // 1/30 s is about 4.27 ticks, so the tick count varies from frame to frame. The sum of the
  // targets is checked instead: 30 frames must come to one second without drift.
  for (int i = 0; i < 30; i++) frame(0.002);
  EXPECT_NEAR(1.0, s.target_time - before, 1e-9);
}

TEST_F(loop_fixture, LockFpsIsHeldToASaneRange) {
  lock_fps = 0.0001;  // would sleep for hours and run a million ticks
  int ticks = frame(0.0);
  // The rate is raised to 1 frame a second, so one frame is 128 ticks and one second of sleep.
  // Unbounded, it would be 10000 s, or 1.28 million ticks.
  EXPECT_EQ(128, ticks);
  EXPECT_NEAR(1.0, time.slept, 1e-6);
  lock_fps = 1e9;
  frame(0.0);
  // At the other end the rate is held to 1000 frames a second, so the advance never shrinks
  // towards zero.
  EXPECT_DOUBLE_EQ(1.0 / 1000, s.frame_advance);
}

TEST_F(loop_fixture, WarpRunsOneHundredTicksWithoutSleeping) {
  warp_mode = 1;
  EXPECT_EQ(100, frame(0.0));
  EXPECT_EQ(100, frame(0.5));
  EXPECT_EQ(0, time.sleeps);
}

TEST_F(loop_fixture, FreeRunningAdvancesTheElapsedTimeCapped) {
  struct row {
    double work;
    // Expected counts are the work times 128: 0.05 s gives 6.4, so about 6. From 0.125 s on the
    // cap holds, so 0.5 s and 10 s both give 16.
    int ticks;
  } rows[] = {{0.0, 1}, {0.003, 1}, {3 * TICK_SECONDS, 3}, {0.05, 6}, {0.5, 16}, {10.0, 16}};
  for (const row& r : rows) {
    int before = time.sleeps;
    int ticks = frame(r.work);
    // One tick either way is allowed, because the part of a tick left over from one row's frame is
    // carried into the next.
    EXPECT_GE(ticks, r.ticks - 1) << r.work;
    EXPECT_LE(ticks, r.ticks + 1) << r.work;
    // A frame shorter than a tick may sleep until one is due; a longer one already has a tick to
    // run and must not.
    if (r.work >= TICK_SECONDS) {
      EXPECT_EQ(before, time.sleeps) << r.work;
    }
  }
  EXPECT_DOUBLE_EQ(0.125, frame_advance_max);
  // Over many frames the ticks keep up with the clock exactly.
  game_frame_loop_reset(&s, &clock);
  double start = time.now;
  for (int i = 0; i < 50; i++) frame(0.011);
  // Comparing with the clock instead of 50 * 0.011 also counts any time slept. Simulated time may
  // trail by the unfinished tick, but a loss in each frame would add up and fail here.
  EXPECT_NEAR(time.now - start, s.sim_time, TICK_SECONDS);
}

TEST_F(loop_fixture, HistogramBuckets) {
  // The sampled points fit buckets whose bounds double: below 1 tick is 0, 1 is 1, 2 to 3 is 2, 32
  // to 63 is 6. From 64 ticks on it is 7, the last one, which also takes a frame of 100 s.
  EXPECT_EQ(0, game_frame_histogram_bucket(0.0));
  EXPECT_EQ(0, game_frame_histogram_bucket(TICK_SECONDS * 0.99));
  EXPECT_EQ(1, game_frame_histogram_bucket(TICK_SECONDS));
  EXPECT_EQ(2, game_frame_histogram_bucket(3 * TICK_SECONDS));
  EXPECT_EQ(6, game_frame_histogram_bucket(63 * TICK_SECONDS));
  EXPECT_EQ(7, game_frame_histogram_bucket(64 * TICK_SECONDS));
  EXPECT_EQ(7, game_frame_histogram_bucket(100.0));
  // The histogram is global and keeps counts from earlier frames, so the test looks at the change
  // and not at the value.
  int before[FRAME_HISTOGRAM_BUCKETS];
  memcpy(before, frame_time_histogram, sizeof before);
  frame(0.02);  // 2.56 ticks
  EXPECT_EQ(before[2] + 1, frame_time_histogram[2]);
}

TEST(SlewFactor, TableOfLags) {
  // L = (server - own - 1) / 128 s.
  struct row {
    int server, own, gate;
    // Before the gate drop being behind adds 3 times the lag, so 1/2 s gives 2.5, up to 4. After
    // the drop it adds the lag itself, up to 1.125. Being ahead takes off half the lead on either
    // side of the drop, down to 0.5. The gate tick is compared with the rider's own tick: 100 is
    // before 1000 and after 0.
    float factor;
  } rows[] = {
      {101, 100, 0, 1.0f},                   // L = 0 after the drop
      {101 + 16, 100, 0, 1.125f},            // L = 1/8: full catch-up after the drop
      {101 + 8, 100, 0, 1.0625f},            // L = 1/16
      {101 + 128, 100, 0, 1.125f},           // capped
      {101 + 64, 100, 1000, 2.5f},           // L = 1/2 before the drop
      {101 + 128, 100, 1000, 4.0f},          // L = 1 before the drop
      {101 + 999, 100, 1000, 4.0f},          // capped
      {101, 100, 1000, 1.0f},                // L = 0 before the drop
      {101 - 64, 100, 0, 0.75f},             // L = -1/2
      {101 - 128, 100, 0, 0.5f},             // L = -1
      {101 - 999, 100, 1000, 0.5f},          // capped
  };
  for (const row& r : rows)
    EXPECT_NEAR(r.factor, game_slew_factor(r.server, r.own, r.gate), 1e-6) << r.server << " " << r.gate;
}

TEST_F(loop_fixture, OnlineTheAdvanceIsSlewed) {
  // The number is made up; any value but -1 makes the loop take the online path here. It is set
  // back to -1 below so that net_reset in TearDown does not meet it.
  net_socket = 5;
  server_tick_estimate = 101 + 128;
  current_tick = 100;
  gate_drop_tick = 1000;
  lock_fps = 30;  // ignored online
  frame(0.05);
  // A lag of one second before the drop gives the factor 4, so 0.05 s becomes 0.2 s. That is more
  // than frame_advance_max, so the slewed advance is not held to that cap. A locked rate would
  // have given 1/30 s.
  EXPECT_NEAR(0.05 * 4.0, s.frame_advance, 1e-9);
  net_socket = -1;
  server_tick_estimate = 0;
  current_tick = 0;
  gate_drop_tick = 0;
}

TEST_F(loop_fixture, EventsLandInTheTickOfTheirTime) {
  // Three ticks: instants now - 2T, now - T and now.
  s.now = 10.0;
  // Simulated time and clock time have unrelated origins. What ties them is that the last tick due
  // before target_time stands for `now`, and earlier ticks lie whole ticks before it.
  s.sim_time = 5.0;
  s.target_time = 5.0 + 3 * TICK_SECONDS;
  const double t1 = 10.0 - 2 * TICK_SECONDS, t2 = 10.0 - TICK_SECONDS;
  // In milliseconds the ticks end at 9984.375, 9992.1875 and 10000. The first three events round
  // to 9980, 9985 and 9993, so they fall in ticks one, two and three.
  push(key(BIND_THROTTLE), 1, t1 - 0.004);  // first tick
  push(key(BIND_THROTTLE), 0, t1 + 0.001);  // second tick
  push(key(BIND_FRONT_BRAKE), 1, t2 + 0.001);  // third tick
  push(key(BIND_LEFT), 1, 10.5);  // later than now: the last tick takes all
  float throttle[3], brake[3], steer[3];
  for (int i = 0; i < 3; i++) {
    game_run_tick(&s);
    throttle[i] = s.control_channels[CHANNEL_THROTTLE];
    brake[i] = s.control_channels[CHANNEL_FRONT_BRAKE];
    steer[i] = s.control_channels[CHANNEL_STEER];
  }
  EXPECT_EQ(1.0f, throttle[0]);
  EXPECT_EQ(0.0f, throttle[1]);
  EXPECT_EQ(0.0f, brake[1]);
  EXPECT_EQ(1.0f, brake[2]);
  EXPECT_EQ(0.0f, steer[1]);
  EXPECT_EQ(1.0f, steer[2]);
  int code, pressed;
  // The queue must be empty after the frame's last tick, so the event stamped 10.5 was taken and
  // not left for later.
  EXPECT_EQ(0, norl_next_event(window, &code, &pressed));
}

TEST_F(loop_fixture, RoutesSumIntoChannelsWithTheirScales) {
  s.now = 1.0;
  push(key(BIND_LEFT), 1, 0.9);
  push(key(BIND_RIGHT), 1, 0.9);
  push(key(BIND_LEAN_FORWARD), 1, 0.9);
  push(key(BIND_DOWNSHIFT), 1, 0.9);
  s.target_time = TICK_SECONDS;
  game_run_tick(&s);
  // Left adds 1 and Right takes 1 away, so holding both steers straight. Lean forward and
  // downshift have a scale of -1 on channels they share with their opposites.
  EXPECT_EQ(0.0f, s.control_channels[CHANNEL_STEER]);
  EXPECT_EQ(-1.0f, s.control_channels[CHANNEL_LEAN]);
  EXPECT_EQ(-1.0f, s.control_channels[CHANNEL_SHIFT]);
}

TEST_F(loop_fixture, EscPauseTabAndTheCloseBox) {
  current_track = "rabbithill";  // a race view, not the title
  s.view_mode = VIEW_ORBIT;
  s.now = 1.0;
  // The event time of 0.5 lies before `now`, so the single tick run here takes it. Moving the
  // target one tick on from sim_time keeps exactly one tick due at each call.
  auto tick_with = [&](int code, int pressed) {
    push(code, pressed, 0.5);
    s.target_time = s.sim_time + TICK_SECONDS;
    game_run_tick(&s);
  };
  tick_with(key(BIND_PAUSE), 1);
  EXPECT_EQ(1, s.paused);
  // Pause toggles on the press; the release must change nothing, or a tap would pause and resume
  // at once.
  tick_with(key(BIND_PAUSE), 0);
  EXPECT_EQ(1, s.paused);
  tick_with(key(BIND_PAUSE), 1);
  EXPECT_EQ(0, s.paused);

  tick_with(9, 1);
  EXPECT_EQ(VIEW_FREE, s.view_mode);
  tick_with(9, 1);
  EXPECT_EQ(VIEW_RIDER, s.view_mode);
  tick_with(9, 1);
  EXPECT_EQ(VIEW_ORBIT, s.view_mode);
  // With the editor on, Tab puts the editor view between the rider and orbit views; without it the
  // rider view goes straight to orbit.
  editor_enabled = 1;
  s.view_mode = VIEW_RIDER;
  tick_with(9, 1);
  EXPECT_EQ(VIEW_EDITOR, s.view_mode);
  tick_with(9, 1);
  EXPECT_EQ(VIEW_ORBIT, s.view_mode);
  editor_enabled = 0;

  // Esc opens the main page when none is open and closes it when it is. While it is open the page
  // takes the keys before the loop does.
  tick_with(menu_keys.esc, 1);
  EXPECT_EQ(MENU_MAIN_PAGE, menu_current_page);
  tick_with(key(BIND_PAUSE), 1);  // taken by the page
  EXPECT_EQ(0, s.paused);
  tick_with(menu_keys.esc, 1);
  EXPECT_EQ(MENU_NO_PAGE, menu_current_page);
  tick_with(key(BIND_CONSOLE), 1);
  EXPECT_EQ(MENU_CONSOLE_PAGE, menu_current_page);
  menu_current_page = MENU_NO_PAGE;

  // Online the Pause key does nothing and a paused state is cleared.
  connect_address = "localhost";
  // A server address is enough to count as online here, with no socket open yet. The pause is
  // cleared and the key in the same tick does not set it again.
  s.paused = 1;
  tick_with(key(BIND_PAUSE), 1);
  EXPECT_EQ(0, s.paused);
  connect_address = nullptr;

  tick_with(NORL_CLOSE, 1);
  EXPECT_EQ(1, quit_requested);
  current_track = nullptr;
}

TEST_F(loop_fixture, KeysAfterOneThatOpensAPageWaitForTheNextFrame) {
  // Quit on the main page, then a key in the same tick and one in the next
  // tick of the same frame: neither reaches the exit page.
  menu_open_page(MENU_MAIN_PAGE);
  // Row 8 is the main page's Quit row, so Enter opens the exit page, where a key would end the
  // game.
  menu_row = 8;
  s.now = 1.0;
  push(menu_keys.enter, 1, 0.5);
  push('q', 1, 0.5);
  s.target_time = s.sim_time + TICK_SECONDS;
  game_run_tick(&s);
  EXPECT_EQ(MENU_EXIT_PAGE, menu_current_page);
  push('q', 1, 0.6);
  s.target_time = s.sim_time + TICK_SECONDS;
  game_run_tick(&s);
  // The second tick belongs to the same frame, as no game_run_frame came between, so the block on
  // keys has to outlast the tick that set it.
  EXPECT_EQ(0, quit_requested);
  // The next frame clears the flag: now any key ends the game.
  push('q', 1, 0.7);
  // 10 ms is longer than a tick, so this frame is sure to run one and read the key.
  time.now += 0.01;
  EXPECT_EQ(0, game_run_frame(&s));  // the loop ends
  EXPECT_EQ(1, quit_requested);
  quit_requested = 0;
}

TEST_F(loop_fixture, TheTitleScreenIsTheViewWithoutATrack) {
  // A view chosen earlier does not survive the lack of a track: the frame itself switches to the
  // title, and away from it once a track is set.
  s.view_mode = VIEW_ORBIT;
  frame(0.01);
  EXPECT_EQ(VIEW_TITLE, s.view_mode);
  current_track = "rabbithill";
  frame(0.01);
  EXPECT_EQ(VIEW_FREE, s.view_mode);  // no bike in the viewed slot
  current_track = nullptr;
}

TEST_F(loop_fixture, StickyDabFlipsOnEachNewPress) {
  current_track = "rabbithill";
  s.view_mode = VIEW_RIDER;
  rider_controls[0] = RIDER_LOCAL;
  bike_setup_settings.sticky_dab.current = 1;
  s.now = 1.0;
  // The toggle changes on presses alone: the first press sets it, holding and releasing keep it,
  // the next press clears it and the one after sets it again.
  int want[] = {1, 1, 1, 0, 0, 1};
  int press[] = {1, -1, 0, 1, 0, 1};  // -1: held, no event
  for (int i = 0; i < 6; i++) {
    if (press[i] >= 0) push(key(BIND_DAB), press[i], 0.5);
    s.target_time = s.sim_time + TICK_SECONDS;
    game_run_tick(&s);
    EXPECT_EQ(want[i], s.dab_toggle) << i;
  }
  bike_setup_settings.sticky_dab.current = 0;
  current_track = nullptr;
}

TEST_F(loop_fixture, LocalRiderInputsFromTheChannels) {
  bike_setup_settings.reverse_steering.current = 1;
  s.control_channels[CHANNEL_STEER] = 1.0f;  // Left
  s.control_channels[CHANNEL_SHIFT] = -1.0f;
  s.control_channels[CHANNEL_CLUTCH] = 1.0f;
  s.control_channels[CHANNEL_DAB] = 1.0f;
  rider_inputs in;
  game_local_rider_inputs(&s, 1.0f, &in);
  // With reverse steering on, Left at +1 reaches the rider as -1; with it off, further down, it
  // stays +1. The clutch is turned round too: a fully pressed channel gives 0, which is
  // disengaged.
  EXPECT_EQ(-1.0f, in.steer);
  EXPECT_EQ(-1, in.shift);
  EXPECT_EQ(0.0f, in.clutch);
  EXPECT_EQ(1.0f, in.dab);
  bike_setup_settings.reverse_steering.current = 0;
  // Shift becomes a whole step of -1, 0 or 1, and exactly half the travel still counts as no
  // shift.
  s.control_channels[CHANNEL_SHIFT] = 0.5f;  // not past half
  game_local_rider_inputs(&s, 1.0f, &in);
  EXPECT_EQ(1.0f, in.steer);
  EXPECT_EQ(0, in.shift);
  bike_setup_settings.reverse_steering.current = 1;
}

TEST_F(loop_fixture, FreeCameraFliesAlongItsHeadingAndTheOrbitCameraZooms) {
  current_track = "rabbithill";
  s.view_mode = VIEW_FREE;
  free_camera_yaw = free_camera_pitch = free_camera_speed = 0.0f;
  free_camera_yaw_rate = free_camera_pitch_rate = 0.0f;
  free_camera_position[0] = free_camera_position[1] = free_camera_position[2] = 0.0f;
  s.now = 1.0;
  push(key(BIND_THROTTLE), 1, 0.5);
  for (int i = 0; i < 64; i++) {
    s.target_time = s.sim_time + TICK_SECONDS;
    game_run_tick(&s);
  }
  // 20 ft/s^2 net for half a second.
  EXPECT_NEAR(10.0f, free_camera_speed, 1e-3);
  // Speed growing evenly to 10 ft/s covers about 2.5 ft in half a second; the looser bound leaves
  // room for how the ticks add it up. Yaw 0 looks along +z, so x must not move.
  EXPECT_GT(free_camera_position[2], 2.0f);
  EXPECT_NEAR(0.0f, free_camera_position[0], 1e-4);
  EXPECT_NEAR(0.0f, free_camera_yaw, 1e-6);

  // The throttle has not been released since the first part, so the same key now zooms: half a
  // second brings the orbit camera one unit closer.
  s.view_mode = VIEW_ORBIT;
  orbit_distance = 10.0f;
  for (int i = 0; i < 64; i++) {
    s.target_time = s.sim_time + TICK_SECONDS;
    game_run_tick(&s);
  }
  EXPECT_NEAR(9.0f, orbit_distance, 1e-4);
  current_track = nullptr;
}

TEST_F(loop_fixture, PreviousAndNextBikeWalkTheClassification) {
  current_track = "rabbithill";
  s.view_mode = VIEW_ORBIT;
  s.now = 1.0;
  const int slots[3] = {3, 7, 9};
  classification_count = 3;
  for (int r = 0; r < 3; r++) classification[r] = {slots[r], 0, 0};
  // The press and its release go into one tick. The press still acts, and the key is up again for
  // the next call.
  auto press = [&](int binding) {
    push(key(binding), 1, 0.5);
    push(key(binding), 0, 0.5);
    s.target_time = s.sim_time + TICK_SECONDS;
    game_run_tick(&s);
    return viewed_rider;
  };
  struct row {
    const char* what;
    // Viewing slot 50, which is not classified, counts as standing past the last row, so Previous
    // goes to the last row and Next is held there too. The last three rows show that one's own
    // rider keeps the view unless spy or warm-up allows leaving him.
    int viewed, binding, local, spy, warmup, want;
  } rows[] = {
      {"up a row", 7, BIND_PREV, 0, 0, 0, 3},
      {"held at the top", 3, BIND_PREV, 0, 0, 0, 3},
      {"down a row", 7, BIND_NEXT, 0, 0, 0, 9},
      {"held at the bottom", 9, BIND_NEXT, 0, 0, 0, 9},
      {"unclassified: from past the end", 50, BIND_PREV, 0, 0, 0, 9},
      {"unclassified: to the last row", 50, BIND_NEXT, 0, 0, 0, 9},
      {"the own rider stays", 7, BIND_NEXT, 1, 0, 0, 7},
      {"a spy leaves him", 7, BIND_NEXT, 1, 1, 0, 9},
      {"so does warm-up", 7, BIND_PREV, 1, 0, 1, 3},
  };
  for (const row& r : rows) {
    viewed_rider = r.viewed;
    rider_controls[r.viewed] = r.local ? RIDER_LOCAL : RIDER_REMOTE;
    settings.spy = r.spy;
    // Warm-up is made of two things: a socket value other than -1 and no slot yet in
    // network_rider_count.
    net_socket = r.warmup ? 0 : -1;
    network_rider_count = NO_SLOT;
    EXPECT_EQ(r.want, press(r.binding)) << r.what;
    rider_controls[r.viewed] = RIDER_REMOTE;
  }
  net_socket = -1;
  settings.spy = 0;
  classification_count = 0;
  viewed_rider = 5;
  EXPECT_EQ(5, press(BIND_NEXT));  // an empty classification moves nothing
  current_track = nullptr;
}

TEST_F(loop_fixture, BackingUpAbortsATimeTrialAttemptWhenAsked) {
  current_track = "rabbithill";
  s.view_mode = VIEW_RIDER;
  rider_controls[0] = RIDER_LOCAL;
  s.now = 1.0;
  // The restart needs the time trial, the abort setting and the key together; each later row takes
  // one of them away.
  struct row {
    int trial, abort, backing, restarted;
  } rows[] = {{1, 1, 1, 1}, {1, 0, 1, 0}, {0, 1, 1, 0}, {1, 1, 0, 0}};
  for (const row& r : rows) {
    time_trial_mode = r.trial;
    race_settings.time_trial_abort.current = r.abort;
    // Slot 5 is the marker: a restart is seen by this robot turning back into a remote slot. It is
    // set again for each row because the first row's restart clears it.
    rider_controls[5] = RIDER_ROBOT;  // the restart frees every slot but the rider's
    if (r.backing) push(key(BIND_BACK_UP), 1, 0.5);
    s.target_time = s.sim_time + TICK_SECONDS;
    game_run_tick(&s);
    // The release gets a tick of its own, so the key is up before the next row starts.
    push(key(BIND_BACK_UP), 0, 0.5);
    s.target_time = s.sim_time + TICK_SECONDS;
    game_run_tick(&s);
    EXPECT_EQ(r.restarted, rider_controls[5] == RIDER_REMOTE) << r.trial << r.abort << r.backing;
  }
  time_trial_mode = 0;
  race_settings.time_trial_abort.current = 1;
  rider_controls[5] = RIDER_REMOTE;
  current_track = nullptr;
}

// With Sit/Dab held the free camera turns to keep the viewed bike in the
// middle of the view; without it the camera stays as it was.
TEST_F(loop_fixture, FreeCameraFollowsTheViewedBikeWhileDabIsHeld) {
  // The library, the world and the contact group are set up before the bike, whose bodies live in
  // that world.
  physics_open_library();
  physics_world = dWorldCreate();
  contact_group = dJointGroupCreate(0);
  bike* b = bike_create("crf250(2009)", 4, "4", nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, b);
  bike_disable(b);
  bike_translate(b, 10, 0, 10);
  rider_bikes[4] = b;
  viewed_rider = 4;
  current_track = "rabbithill";
  s.view_mode = VIEW_FREE;
  s.paused = 1;  // the bike holds still; the camera still turns
  free_camera_yaw = free_camera_pitch = free_camera_speed = 0.0f;
  free_camera_yaw_rate = free_camera_pitch_rate = 0.0f;
  // ODE returns a pointer to the body's own position, not a copy, so it follows the body and must
  // not be used after bike_destroy.
  const dReal* p = dBodyGetPosition(bike_frame_body(b));
  free_camera_position[0] = free_camera_position[2] = 0.0f;
  // Placing the camera 10 above the frame makes the follow test need a downward pitch as well as a
  // yaw, of about -0.6 and 0.8 rad.
  free_camera_position[1] = (float)p[1] + 10.0f;
  s.now = 1.0;
  auto run = [&](int ticks) {
    for (int i = 0; i < ticks; i++) {
      s.target_time = s.sim_time + TICK_SECONDS;
      game_run_tick(&s);
    }
  };
  run(128);
  // After a second without the key both angles must be exactly 0, which shows that the later turn
  // comes from the key alone.
  EXPECT_EQ(0.0f, free_camera_yaw);
  EXPECT_EQ(0.0f, free_camera_pitch);
  push(key(BIND_DAB), 1, s.now);
  // The camera turns gradually, so it gets six seconds to settle before the angles are compared.
  run(128 * 6);
  const float dx = (float)p[0], dz = (float)p[2], dy = (float)p[1] - free_camera_position[1];
  EXPECT_NEAR(atan2f(dx, dz), free_camera_yaw, 0.02);
  EXPECT_NEAR(atan2f(dy, hypotf(dx, dz)), free_camera_pitch, 0.02);
  // The slot is cleared before the bike is destroyed, so the table never holds a dead pointer.
  rider_bikes[4] = nullptr;
  bike_destroy(b);
  physics_close_world();
  viewed_rider = 0;
  current_track = nullptr;
}

// Rewind and Skip step a replay being played by a second through the keys.
int rewind_and_skip_keys() {
  // Each failing step returns its own number, which becomes the child's exit code and tells which
  // step went wrong.
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  if (!vfs_find_game_data()) return 2;
  game_find_tracks();
  for (int i = 0; i < track_count; i++)
    if (strcmp(track_folders[i], "rabbithill") == 0) selected_track = i;
  physics_open_world();
  int lineup[160] = {LINEUP_ROBOT, LINEUP_ROBOT};
  if (!race_start(lineup, 0, 1, 0, 2, 1)) return 3;
  // Six seconds are raced to have something to replay. Playing three of them puts the replay in
  // the middle, so a step of one second either way stays inside the recording.
  for (int t = 0; t < 128 * 6; t++) race_tick();
  int empty[160] = {};
  replay_path = REPLAY_DEFAULT_NAME;
  if (!race_start(empty, 1, 0, 0, 2, 1) || !replay_playing()) return 4;
  replay_path = nullptr;
  for (int t = 0; t < 128 * 3; t++) race_tick();

  norl_window* window = norl_window_alloc("keys");
  gl_window = window;
  game_bind_inputs();
  frame_loop_state s;
  game_frame_loop_reset(&s, nullptr);
  s.view_mode = VIEW_ORBIT;
  s.now = s.sim_time = 1.0;
  auto press = [&](int binding) {
    const int code = control_bindings[binding].key_code;
    norl_push_event_ms(window, code, 1, 500);
    norl_push_event_ms(window, code, 0, 500);
    s.target_time = s.sim_time + TICK_SECONDS;
    const int before = current_tick;
    game_run_tick(&s);  // the key, then the tick's own race tick
    // The tick also plays one race tick of its own, so Skip moves current_tick by 129 and Rewind
    // by -127; taking one off leaves the step itself.
    return current_tick - 1 - before;
  };
  if (press(BIND_SKIP) != 128) return 5;
  if (press(BIND_REWIND) != -128) return 6;
  if (press(BIND_REWIND) != -128) return 7;
  game_close_inputs();
  gl_window = nullptr;
  norl_window_free(window);
  return 0;
}

TEST(ReplayKeys, RewindAndSkipStepTheReplayBeingPlayed) {
  // The threadsafe style starts the test program anew for the child, so the race, physics and
  // window set up there do not reach the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(rewind_and_skip_keys()), ::testing::ExitedWithCode(0), "");
}

TEST(Clutch, FullPressDisengagesAtOnceAndReleaseTakesAQuarterSecond) {
  EXPECT_EQ(0.0f, game_clutch_step(1.0f, 1.0f));
  // A press of 7/8 already disengages fully, so the lever need not reach its end.
  EXPECT_EQ(0.0f, game_clutch_step(1.0f, 0.875f));
  float c = 0.0f;
  int ticks = 0;
  // The limit of 1000 keeps a clutch that never engages from hanging the test.
  while (c < 1.0f && ticks < 1000) {
    c = game_clutch_step(c, 0.0f);
    ticks++;
  }
  EXPECT_EQ(32, ticks);
  EXPECT_EQ(1.0f, c);
}

TEST_F(loop_fixture, CaptureTakesTheNextNamedKeyOrEsc) {
  widget_key_binding saved = control_bindings[BIND_THROTTLE];
  axis_capture.binding = &control_bindings[BIND_THROTTLE];
  s.now = 1.0;
  push('q', 1, 0.5);              // a typed character has no name: dropped
  push(NORL_KEY_BASE + 0x10, 1, 0.6);  // Q
  s.target_time = TICK_SECONDS;
  game_run_tick(&s);
  // A cleared binding marks the capture as finished. The unnamed character did not finish it, or
  // the Q after it would not have been stored.
  EXPECT_EQ(nullptr, axis_capture.binding);
  EXPECT_STREQ("Q", control_bindings[BIND_THROTTLE].key_name);
  EXPECT_EQ(0x1010, control_bindings[BIND_THROTTLE].key_code);

  axis_capture.binding = &control_bindings[BIND_THROTTLE];
  push(menu_keys.esc, 1, 0.7);
  s.target_time += TICK_SECONDS;
  game_run_tick(&s);
  EXPECT_EQ(nullptr, axis_capture.binding);
  // Esc ends the capture but keeps the key captured before.
  EXPECT_EQ(0x1010, control_bindings[BIND_THROTTLE].key_code);
  EXPECT_EQ(MENU_NO_PAGE, menu_current_page);  // Esc went no further
  control_bindings[BIND_THROTTLE] = saved;
}

// The Controls page's capture on a real (virtual) stick: the axis moved
// past half its range becomes the binding, and the route reads it.
TEST(AxisCapture, AnAxisPastHalfBecomesTheBindingWithItsSign) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Each check has its own exit code. 16000 of 32768 is 0.49, short of half, so the capture goes
  // on; -30000 is -0.92 and is taken. The stored range runs from -1/16 to -15/16, which keeps the
  // sign and leaves a margin at both ends, so the route reads (-0.9155 + 0.0625) / -0.875, about
  // 0.975.
  EXPECT_EXIT(
      {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        SDL_InitSubSystem(SDL_INIT_JOYSTICK);
        int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 2, 0);
        if (index < 0) exit(2);
        gl_window = norl_open_window("capture", 64, 48, 0);
        if (!gl_window) exit(3);
        SDL_Joystick* stick = SDL_JoystickOpen(index);
        const char* const* names = norl_axis_names(gl_window);
        if (!names[0] || !names[1]) exit(4);
        current_track = nullptr;
        frame_loop_state s;
        game_frame_loop_reset(&s, &frame_real_clock);
        widget_key_binding* b = &control_bindings[BIND_THROTTLE];
        axis_capture.binding = b;
        axis_capture.count = 2;
        axis_capture.axes = (norl_axis**)calloc(2, sizeof(norl_axis*));
        axis_capture.names = (const char**)calloc(2, sizeof(char*));
        for (int i = 0; i < 2; i++) {
          // The two arrays run in parallel: the name at an index belongs to the axis at that index
          // and ends up in the binding with it.
          axis_capture.names[i] = names[i];
          axis_capture.axes[i] = norl_open_axis(gl_window, names[i]);
        }
        SDL_JoystickSetVirtualAxis(stick, 0, 16000);  // below half: the capture goes on
        s.target_time = TICK_SECONDS;
        game_run_tick(&s);
        if (axis_capture.binding != b) exit(5);
        SDL_JoystickSetVirtualAxis(stick, 1, -30000);
        s.target_time += TICK_SECONDS;
        game_run_tick(&s);
        if (axis_capture.binding) exit(6);
        if (!b->axis || !b->axis_name || strcmp(b->axis_name, names[1]) != 0 || b->key_name) exit(7);
        if (b->axis_min != -0.0625f || b->axis_max != -0.9375f) exit(8);
        // (-30000/32768 + 0.0625) / -0.875
        float want = (-30000.0f / 32768.0f + 0.0625f) / -0.875f;
        if (fabsf(s.control_channels[CHANNEL_THROTTLE] - want) > 1e-4f) exit(9);
        norl_close_axis(b->axis);
        b->axis = nullptr;
        norl_close_window(gl_window);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FreeCamera, RotationIsOrthonormalAndLooksAlongTheHeading) {
  float m[9];
  game_free_camera_rotation(0.7f, 0.3f, m);
  for (int a = 0; a < 3; a++)
    for (int b = 0; b < 3; b++) {
      // The matrix is stored by rows and its columns are the camera's axes, so this is the dot
      // product of columns a and b: 1 with itself, 0 with another.
      float dot = m[0 + a] * m[0 + b] + m[3 + a] * m[3 + b] + m[6 + a] * m[6 + b];
      EXPECT_NEAR(a == b ? 1.0f : 0.0f, dot, 1e-6) << a << b;
    }
  // The back column is minus the heading.
  EXPECT_NEAR(-sinf(0.7f) * cosf(0.3f), m[2], 1e-6);
  EXPECT_NEAR(-sinf(0.3f), m[5], 1e-6);
  EXPECT_NEAR(-cosf(0.7f) * cosf(0.3f), m[8], 1e-6);
  // Right-handed: right x up = back.
  EXPECT_NEAR(m[2], m[3] * m[7] - m[6] * m[4], 1e-6);
}

TEST(GroundHeight, DiscAveragesOverTheGrid) {
  const int n = 5;
  float h[n * n];
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) h[j * n + i] = 3.0f;
  // The samples span 0 to 8 and the disc reaches past them on all sides. A flat field must still
  // give 3, so the weights are divided by their sum; the next line puts the centre itself outside
  // the grid.
  EXPECT_FLOAT_EQ(3.0f, game_grid_height(h, n, 2.0f, 4.0f, 4.0f, 10.0f));
  EXPECT_FLOAT_EQ(3.0f, game_grid_height(h, n, 2.0f, -50.0f, 70.0f, 1.0f));
  // A slope in x: the disc's mean is the height at its centre.
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) h[j * n + i] = (float)i;
  EXPECT_NEAR(2.0f, game_grid_height(h, n, 1.0f, 2.0f, 2.0f, 1.0f), 1e-5);
  // A disc between the samples still weighs its neighbours.
  float mid = game_grid_height(h, n, 1.0f, 1.5f, 2.0f, 0.1f);
  // No sample lies within 0.1 of x = 1.5, so the result has to come from the neighbours at 1 and
  // 2.
  EXPECT_NEAR(1.5f, mid, 1e-5);
  // A centre that is not a number gives height 0, so no grid index is made from it.
  EXPECT_EQ(0.0f, game_grid_height(h, n, 1.0f, NAN, 2.0f, 1.0f));
}

// --record-video: frames of the clear colour, read back by netpbm.
void record_frames(const char* path, int frames) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  gl_window = norl_open_gl_window("Gravelrun", 64, 48, 24, 0, 16, 0, 0);
  if (!gl_window) exit(2);
  if (!norl_begin_frame(gl_window)) exit(3);
  // This needs a current GL context, so it stands between the begin and the end of a frame.
  glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
  norl_end_frame(gl_window);
  FILE* out = path ? fopen(path, "wb") : nullptr;
  int pipe_fds[2];
  if (!path) {
    // A reader that went away: the recording ends, the game goes on.
    signal(SIGPIPE, SIG_IGN);
    if (pipe(pipe_fds) != 0) exit(4);
    close(pipe_fds[0]);
  }
  // Text still buffered for stdout has to leave before descriptor 1 is redirected, or it would end
  // up in front of the first frame.
  fflush(stdout);
  // Frames are written to standard output, so it is replaced for the whole process. That is why
  // the callers run this in a child.
  dup2(out ? fileno(out) : pipe_fds[1], 1);
  current_track = "rabbithill";  // a race view: the title screen is never recorded
  record_video = 1;
  game_frame_loop_reset(&frame_loop, &frame_real_clock);
  for (int i = 0; i < frames; i++)
    if (!game_run_frame(&frame_loop)) exit(5);
  fflush(stdout);
}

// The free camera over a track without sky images sees the untextured,
// white sky box: the frames carry what the scene drew.
TEST(RecordVideo, FramesOfTheWindowSizeAndTheScene) {
  const char* tmp = getenv("GRAVELRUN_TEST_TMP");
  ASSERT_NE(nullptr, tmp);
  std::string path = std::string(tmp) + "/video.ppm";
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        record_frames(path.c_str(), 3);
        exit(record_video == 1 ? 0 : 6);
      },
      ::testing::ExitedWithCode(0), "");
  // Error output is merged in, so a failing check prints what the tool complained about.
  std::string command = "pnmfile -allimages '" + path + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::string text;
  char line[256];
  while (fgets(line, sizeof line, p)) text += line;
  EXPECT_EQ(0, pclose(p)) << text;
  int images = 0;
  for (size_t at = text.find("PPM raw, 64 by 48  maxval 255"); at != std::string::npos;
       at = text.find("PPM raw, 64 by 48  maxval 255", at + 1))
    images++;
  EXPECT_EQ(3, images) << text;
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  char magic[3] = {0};
  int w = 0, h = 0, maxval = 0;
  ASSERT_EQ(4, fscanf(f, "%2s %d %d %d", magic, &w, &h, &maxval));
  // The number scan stops right after the maxval, leaving the single byte that separates the
  // header from the pixels. Unread, it would be taken for the first red value.
  fgetc(f);
  unsigned char px[3];
  ASSERT_EQ(3u, fread(px, 1, 3, f));
  fclose(f);
  EXPECT_STREQ("P6", magic);
  // The clear colour would read about 50, 153, 204, so white proves the frame was taken after the
  // scene was drawn.
  EXPECT_EQ(255, px[0]);
  EXPECT_EQ(255, px[1]);
  EXPECT_EQ(255, px[2]);
}

TEST(RecordVideo, AClosedPipeEndsTheRecordingNotTheGame) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Both frames must still return 1, or record_frames exits with 5; after them record_video has to
  // be 0.
  EXPECT_EXIT(
      {
        record_frames(nullptr, 2);
        exit(record_video == 0 ? 0 : 6);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RecordVideo, RowsGoTopFirst) {
  // GL hands over rows from the bottom up while a PPM starts at the top, so the 9s and 8s must
  // come out before the 1s and 2s.
  unsigned char rows[2 * 2 * 3] = {1, 1, 1, 2, 2, 2, 9, 9, 9, 8, 8, 8};  // bottom row first
  FILE* f = tmpfile();
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(1, game_write_ppm_frame(f, 2, 2, rows));
  rewind(f);
  char text[64] = {0};
  size_t n = fread(text, 1, sizeof text, f);
  fclose(f);
  const char want[] = "P6\n2 2\n255\n\x09\x09\x09\x08\x08\x08\x01\x01\x01\x02\x02\x02";
  // The array's closing zero is not part of the file, hence the minus one: 11 header bytes and 12
  // pixel bytes. Checking the length also catches extra bytes at the end.
  ASSERT_EQ(sizeof want - 1, n);
  EXPECT_EQ(0, memcmp(want, text, n));
}

}  // namespace
