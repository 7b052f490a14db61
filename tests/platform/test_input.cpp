// Input devices on SDL virtual joysticks: names and ids, axes by name and
// their ranges, buttons bound by name as queued events.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/norl_internal.h"

namespace {

// The variable is checked for null first, as an ifstream can't be built from a null pointer. The
// file is read anew at each call, so a later call also sees lines logged since.
std::string log_text() {
  const char* path = getenv("NORL_LOGFILE");
  std::ifstream f(path ? path : "");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Keeps SDL's joystick subsystem up and the attached sticks alive for one test. Declare it before
// opening the window, so that the driver and the hint are set by then. The tests close their
// window themselves while it is still in scope, so the sticks outlive the window.
struct virtual_sticks {
  std::vector<int> indexes;
  virtual_sticks() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // The offscreen window never has the focus that stick input waits for.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_InitSubSystem(SDL_INIT_JOYSTICK);
  }
  int attach(const char* name, int axes, int buttons) {
    SDL_VirtualJoystickDesc desc;
    // Zeroed fields mean no hats and no callbacks, so SDL takes the state solely from the calls
    // that set virtual axes and buttons.
    memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = (Uint16)axes;
    desc.nbuttons = (Uint16)buttons;
    desc.name = name;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    indexes.push_back(index);
    return index;
  }
  ~virtual_sticks() {
    // Device indexes are positions, and removing one shifts those above it down. With sticks 0 and
    // 1, detaching 0 first would leave the second at 0 and the stored 1 naming nothing.
    for (int i = (int)indexes.size() - 1; i >= 0; i--) SDL_JoystickDetachVirtual(indexes[i]);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }
};

// The SDL handle of the n-th attached stick, to move its axes and buttons.
SDL_Joystick* stick(int index) { return SDL_JoystickOpen(index); }

TEST(InputDevices, TwoSticksOfOneNameGetSuffixAndDistinctIds) {
  virtual_sticks v;
  int first = v.attach("Gamepad 2.0", 2, 4);
  int second = v.attach("Gamepad 2.0", 2, 4);
  norl_window* w = norl_open_window("devices", 64, 48, 0);
  ASSERT_NE(nullptr, w);
  // The blank and the dot are dropped from "Gamepad 2.0", since both separate the parts of an axis
  // or button name. The second stick would then get the same name, hence the "#2".
  norl_input_device* a = norl_find_device(w, "Gamepad20");
  norl_input_device* b = norl_find_device(w, "Gamepad20#2");
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(a->id, b->id);
  EXPECT_NE(0, a->id);
  // The low 16 bits stay free for the button number that is or-ed in, and the clear top bit keeps
  // the codes positive.
  EXPECT_EQ(0, a->id & 0x8000FFFF);

  // Both axis name forms, and the names listed for the Controls page.
  norl_axis* x1 = norl_open_axis(w, "Gamepad20 axis 1");
  norl_axis* x2 = norl_open_axis(w, "Gamepad20#2.axis[0]");
  ASSERT_NE(nullptr, x1);
  ASSERT_NE(nullptr, x2);
  // With two axes the indexes are 0 and 1, so 2 is one past the end. "Gamepad2" is just the start
  // of a device name and must not match it.
  EXPECT_EQ(nullptr, norl_open_axis(w, "Gamepad20 axis 2"));
  EXPECT_EQ(nullptr, norl_open_axis(w, "Gamepad20 axis -1"));
  EXPECT_EQ(nullptr, norl_open_axis(w, "Gamepad2 axis 0"));
  std::vector<std::string> names;
  for (const char* const* n = norl_axis_names(w); *n; n++) names.push_back(*n);
  EXPECT_EQ((std::vector<std::string>{"Gamepad20 axis 0", "Gamepad20 axis 1", "Gamepad20#2 axis 0",
                                      "Gamepad20#2 axis 1"}),
            names);

  // A value set on a virtual stick shows in SDL's state after the next joystick update. Nothing
  // here pumps events, so norl_read_axis has to bring that update about.
  SDL_JoystickSetVirtualAxis(stick(first), 1, 12345);
  SDL_JoystickSetVirtualAxis(stick(second), 0, -32768);
  EXPECT_EQ(12345, norl_read_axis(x1));
  // The range is symmetric: -32768 reads as -32767, while 32767 below comes through unchanged.
  EXPECT_EQ(-32767, norl_read_axis(x2));
  SDL_JoystickSetVirtualAxis(stick(first), 1, 32767);
  EXPECT_EQ(32767, norl_read_axis(x1));
  norl_close_axis(x1);
  norl_close_axis(x2);

  // A bound button arrives as a press and a release with the device's code.
  int code = 0;
  ASSERT_EQ(1, norl_bind_button(w, &code, "Gamepad20#2 button 3"));
  EXPECT_EQ(b->id | 3, code);
  int other = 0;
  ASSERT_EQ(1, norl_bind_button(w, &other, "Gamepad20.key[0]"));
  // Four buttons are numbered 0 to 3, so 4 is refused.
  EXPECT_EQ(0, norl_bind_button(w, &other, "Gamepad20 button 4"));
  SDL_JoystickSetVirtualButton(stick(second), 3, 1);
  int got = 0, pressed = 0;
  ASSERT_EQ(1, norl_next_event(w, &got, &pressed));
  EXPECT_EQ(code, got);
  EXPECT_EQ(1, pressed);
  // The button is still down here. Holding it must not give a second press, so events come from
  // changes and not from the level.
  EXPECT_EQ(0, norl_next_event(w, &got, &pressed));
  SDL_JoystickSetVirtualButton(stick(second), 3, 0);
  ASSERT_EQ(1, norl_next_event(w, &got, &pressed));
  EXPECT_EQ(code, got);
  EXPECT_EQ(0, pressed);
  EXPECT_STREQ("Gamepad20#2 button 3", norl_button_name(w, code));

  // A button already held when it is bound gives its press at the first
  // poll; binding another button of the device later loses nothing.
  SDL_JoystickSetVirtualButton(stick(first), 2, 1);
  int held = 0;
  ASSERT_EQ(1, norl_bind_button(w, &held, "Gamepad20 button 2"));
  ASSERT_EQ(1, norl_next_event(w, &got, &pressed));
  EXPECT_EQ(held, got);
  EXPECT_EQ(1, pressed);
  SDL_JoystickSetVirtualButton(stick(first), 2, 0);
  // The release has been set but not yet polled when this bind touches the device again. The press
  // already reported for button 2 must still be followed by its release.
  ASSERT_EQ(1, norl_bind_button(w, &other, "Gamepad20 button 1"));
  ASSERT_EQ(1, norl_next_event(w, &got, &pressed));
  EXPECT_EQ(held, got);
  EXPECT_EQ(0, pressed);
  EXPECT_EQ(0, norl_next_event(w, &got, &pressed));
  norl_close_window(w);
}

TEST(InputDevices, LongAndSpacedNamesStayBindableAndButtonsStopAt256) {
  virtual_sticks v;
  // 14 characters, then 14 times " segment" (8 each) make 126, well past the 63 allowed below. The
  // tab checks that other white space is dropped as well as blanks.
  std::string long_name = "Very\tLong Name";
  while (long_name.size() < 120) long_name += " segment";
  v.attach(long_name.c_str(), 1, 300);
  // Same long text again: the shortened names would be equal, so the suffix that tells them apart
  // has to fit within the limit too.
  v.attach(long_name.c_str(), 1, 1);
  v.attach("Axes", 120, 0);
  norl_window* w = norl_open_window("devices", 64, 48, 0);
  ASSERT_NE(nullptr, w);
  int seen = 0;
  for (norl_input_device* d = w->devices; d; d = d->next) {
    // The window brings its own cursor device, which is not one of the sticks counted here.
    if (strcmp(d->name, "cursor") == 0) continue;
    seen++;
    EXPECT_LE(strlen(d->name), 63u) << d->name;
    // Any of these characters would end the device part of a name early, and its axes and buttons
    // could not be found by name.
    EXPECT_EQ(nullptr, strpbrk(d->name, " \t.")) << d->name;
    EXPECT_LE(d->button_count, 256);
    // Every listed axis and every button opens and binds by its name.
    char name[160];
    snprintf(name, sizeof name, "%s axis 0", d->name);
    norl_axis* a = norl_open_axis(w, name);
    EXPECT_NE(nullptr, a) << name;
    norl_close_axis(a);
    // Without buttons, as on "Axes", the last index would be -1. The stick made with 300 buttons
    // is tried with 255 at most.
    if (d->button_count == 0) continue;
    int code = 0;
    snprintf(name, sizeof name, "%s button %d", d->name, d->button_count - 1);
    EXPECT_EQ(1, norl_bind_button(w, &code, name)) << name;
    EXPECT_STREQ(name, norl_button_name(w, code));
  }
  // Guards against the loop passing because a stick was missing or two of one name were merged.
  EXPECT_EQ(3, seen);
  norl_input_device* axes = norl_find_device(w, "Axes");
  ASSERT_NE(nullptr, axes);
  EXPECT_EQ(100, axes->axis_count);
  EXPECT_NE(std::string::npos, log_text().find("Wow! This thing has a lot of axes!\n"));
  EXPECT_NE(std::string::npos, log_text().find("Wow! This thing has a lot of buttons!\n"));
  norl_close_window(w);
}

TEST(InputDevices, CursorAxesAndTheMouseDevice) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // Turns on the mouse device that "mouse-x" leads to; the last test of this group shows the name
  // failing without the option.
  setenv("NORL_OPTIONS", "[dinputsticksonly:no]", 1);
  // A fresh process, so the options are read anew.
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Each check in the child has an exit code of its own, from 2 to 9, so a failure report tells
  // which step went wrong.
  EXPECT_EXIT(
      {
        norl_window* w = norl_open_window("mouse", 64, 48, 0);
        if (!w) exit(2);
        norl_axis* cx = norl_open_axis(w, "cursor-x");
        norl_axis* cy = norl_open_axis(w, "cursor.axis[1]");
        if (!cx || !cy) exit(3);
        if (norl_open_axis(w, "cursor axis 2")) exit(4);
        norl_axis* mx = norl_open_axis(w, "mouse-x");
        if (!mx) exit(5);
        SDL_Event e;
        memset(&e, 0, sizeof e);
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(w->native);
        e.motion.xrel = 7;
        e.motion.yrel = -2;
        SDL_PushEvent(&e);
        // Relative: the movement, then nothing until it moves again.
        if (norl_read_axis(mx) != 7) exit(6);
        if (norl_read_axis(mx) != 0) exit(7);
        // The second axis user does not acquire again; closing both releases.
        norl_input_device* cursor = norl_find_device(w, "cursor");
        if (!cursor || cursor->axis_users != 2) exit(8);
        norl_close_axis(cx);
        norl_close_axis(cy);
        if (cursor->axis_users != 0) exit(9);
        norl_close_axis(mx);
        norl_close_window(w);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Later tests may run in the same process and must not inherit the option.
  unsetenv("NORL_OPTIONS");
}

TEST(InputDevices, WithSticksOnlyTheMouseAliasesNameNoDevice) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  norl_window* w = norl_open_window("sticks", 64, 48, 0);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(nullptr, norl_open_axis(w, "mouse-x"));
  // A marker value: a refused bind returns 0 and leaves the caller's code untouched.
  int code = 5;
  EXPECT_EQ(0, norl_bind_button(w, &code, "mouse-left"));
  EXPECT_EQ(5, code);
  norl_close_window(w);
}

}  // namespace
