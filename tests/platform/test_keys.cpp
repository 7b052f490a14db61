// Key names, loose names, "0x" codes, aliases and binding device buttons by
// name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/norl_internal.h"
#include "tests/test_files.h"

namespace {

// Codes are NORL_KEY_BASE plus the scan code, and extended keys add 0x100: Left Ctrl is 0x101D,
// Right Ctrl 0x111D. Several spellings may give one code, but a code has one display name.
TEST(KeyNames, NamesGiveTheirSetOneCodesAndBack) {
  struct row {
    const char* name;
    int code;
    const char* display;  // norl_button_name of the code
  } rows[] = {
      {"Esc", 0x1001, "Esc"},           {"0", 0x100B, "0"},
      {"A", 0x101E, "A"},               {"M", 0x1032, "M"},
      {"N", 0x1031, "N"},               {"`", 0x1029, "`"},
      {"\\", 0x102B, "\\"},             {"Tab", 0x100F, "Tab"},
      {"Left Ctrl", 0x101D, "Left Ctrl"}, {"Right Ctrl", 0x111D, "Right Ctrl"},
      {"Space", 0x1039, "Space"},       {" ", 0x1039, "Space"},
      {"Pause", 0x1045, "Pause"},       {"Num Lock", 0x1145, "Num Lock"},
      {"Keypad Enter", 0x111C, "Keypad Enter"}, {"Keypad .", 0x1053, "Keypad ."},
      {"Up", 0x1148, "Up"},             {"Page Down", 0x1151, "Page Down"},
      {"F11", 0x1057, "F11"},           {"F12", 0x1058, "F12"},
      {"Close", NORL_CLOSE, "Close"},   {"Mouse Left", NORL_MOUSE_LEFT, "Mouse Left"},
      {"Mouse Middle", NORL_MOUSE_MIDDLE, "Mouse Middle"}, {"Mouse Right", NORL_MOUSE_RIGHT, "Mouse Right"},
      // loose spellings
      {"left ctrl", 0x101D, "Left Ctrl"}, {"LEFT_CTRL", 0x101D, "Left Ctrl"},
      {"keypad enter", 0x111C, "Keypad Enter"}, {"x", 0x102D, "X"},
      {"mouse_left", NORL_MOUSE_LEFT, "Mouse Left"},
      // codes without a name of their own
      {"0x1d", 0x101D, "Left Ctrl"},     {"0x38", 0x1038, "0x38"},
      {"0x1ff", 0x11FF, "0x1ff"},
  };
  // Each row goes round in three steps: name to code, code to display name, display name back to
  // code. For "LEFT_CTRL" that is 0x101D, then "Left Ctrl", then 0x101D again.
  for (const row& r : rows) {
    // -1 is no key code, so a call that returns 1 without writing the code is caught.
    int code = -1;
    ASSERT_EQ(1, norl_key_code(&code, r.name)) << r.name;
    EXPECT_EQ(r.code, code) << r.name;
    // Key names come from no device, so no window is needed.
    const char* display = norl_button_name(nullptr, code);
    ASSERT_NE(nullptr, display) << r.name;
    EXPECT_STREQ(r.display, display) << r.name;
    int back = -1;
    ASSERT_EQ(1, norl_key_code(&back, display)) << display;
    EXPECT_EQ(code, back) << display;
  }
}

TEST(KeyNames, EveryTableNameRoundTrips) {
  // Each scan code with a name binds back to itself through its name.
  for (int scan = 0; scan < 0x200; scan++) {
    // Scan codes without a name of their own give their "0x" form, so the result is non-null for
    // all 512. Two scan codes sharing one name would fail below, as the name can lead back to just
    // one of them.
    const char* name = norl_button_name(nullptr, NORL_KEY_BASE + scan);
    ASSERT_NE(nullptr, name);
    int code = 0;
    ASSERT_EQ(1, norl_key_code(&code, name)) << name;
    EXPECT_EQ(NORL_KEY_BASE + scan, code) << name;
  }
}

TEST(KeyNames, UnknownNamesLeaveTheCodeAlone) {
  // Near misses: a doubled or trailing blank, 0x200 as the first value past the largest scan code
  // 0x1ff, "0x" without digits, and single words out of longer names.
  const char* names[] = {"Left  Ctrl", "0x200", "0x", "Nope", "", "Left Ctrl ", "Mouse", "Ctrl"};
  for (const char* n : names) {
    int code = 1234;
    EXPECT_EQ(0, norl_key_code(&code, n)) << '"' << n << '"';
    EXPECT_EQ(1234, code);
  }
}

TEST(KeyNames, TypedCharactersAndUnknownDevicesHaveNoName) {
  // Typed characters arrive as plain character codes below NORL_KEY_BASE. They have no name even
  // where a key does: 9 is the tab character, while the Tab key is 0x100F.
  EXPECT_EQ(nullptr, norl_button_name(nullptr, 'a'));
  EXPECT_EQ(nullptr, norl_button_name(nullptr, 9));
  norl_window* w = norl_window_alloc("t");
  // Has the form of button 3 on a device with id 0x55550000, and the bare window holds no such
  // device.
  EXPECT_EQ(nullptr, norl_button_name(w, 0x55550003));
  norl_window_free(w);
}

TEST(KeyNames, LooseComparison) {
  // Case is ignored, and a blank, a tab and an underscore count as equal. They are matched one for
  // one, so two blanks don't equal one. The sign of the result orders names as strcmp does.
  EXPECT_EQ(0, norl_name_compare("Page Up", "page_up"));
  EXPECT_EQ(0, norl_name_compare("Page Up", "PAGE\tUP"));
  EXPECT_NE(0, norl_name_compare("Page Up", "Page  Up"));
  EXPECT_NE(0, norl_name_compare("Page", "Page Up"));
  EXPECT_LT(norl_name_compare("a", "b"), 0);
  EXPECT_EQ(0, norl_name_compare("", ""));
}

TEST(Intern, OneCopyPerText) {
  char a[] = "some interned text";
  char b[] = "some interned text";
  const char* p = norl_intern(a);
  // The arrays are separate, so equal pointers show that the text was compared and not the
  // address. The result is also not the caller's array, which may therefore change or go away.
  EXPECT_EQ(p, norl_intern(b));
  EXPECT_NE((const char*)a, p);
  EXPECT_NE(p, norl_intern("some other text"));
  EXPECT_STREQ("some interned text", p);
}

// Aliases live for the whole process: checked in a child.
TEST(Aliases, FirstDefinitionWinsAndTheSecondIsLogged) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // A name that is no alias comes back as the very pointer passed in, which is why that check
  // compares pointers and not text.
  EXPECT_EXIT(
      {
        if (norl_define_alias("mouse-x", "Mouse.axis[0]") != 1) exit(2);
        if (norl_define_alias("mouse-x", "Other.axis[5]") != 0) exit(3);
        if (strcmp(norl_lookup_alias("mouse-x"), "Mouse.axis[0]") != 0) exit(4);
        const char* plain = "not-an-alias";
        if (norl_lookup_alias(plain) != plain) exit(5);
        const char* log = getenv("NORL_LOGFILE");
        if (!log || read_file(log).find("Second alias for 'mouse-x' ('Other.axis[5]') ignored\n") == std::string::npos)
          exit(6);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A device on a bare window, to bind its buttons by name.
int fake_enabled = 0;
// Counts its calls, so a test can tell how often binding enables the device.
int fake_enable(norl_input_device*) {
  fake_enabled++;
  return 1;
}
int fake_yes(norl_input_device*) { return 1; }
void fake_nothing(norl_input_device*) {}
int fake_read(norl_input_device*, int) { return 0; }
// Pairs with the calloc in add_fake_device.
void fake_destroy(norl_input_device* d) { free(d); }
// Filled by position, so the order must follow the members of norl_device_ops.
const norl_device_ops fake_ops = {fake_enable, fake_yes, fake_nothing, fake_read, fake_nothing, fake_destroy};

// Puts a device on the window with its memory zeroed, so buttons_enabled starts at 0. The id is
// taken before the device is added, because norl_device_id steps past ids already in use on the
// window.
norl_input_device* add_fake_device(norl_window* w, const char* name, int buttons) {
  norl_input_device* d = (norl_input_device*)calloc(1, sizeof(norl_input_device));
  snprintf(d->name, sizeof d->name, "%s", name);
  d->id = norl_device_id(w, name);
  d->button_count = buttons;
  d->axis_count = 2;
  d->ops = &fake_ops;
  norl_add_device(w, d);
  return d;
}

TEST(BindButton, DeviceButtonsByEitherNameForm) {
  norl_window* w = norl_window_alloc("t");
  norl_input_device* d = add_fake_device(w, "Joystick1", 256);
  int a = 0, b = 0;
  // The counter is shared by the whole file, so it starts over here.
  fake_enabled = 0;
  ASSERT_EQ(1, norl_bind_button(w, &a, "Joystick1 button 3"));
  ASSERT_EQ(1, norl_bind_button(w, &b, "Joystick1.key[3]"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(d->id | 3, a);
  EXPECT_EQ(1, d->buttons_enabled);
  // Both binds call enable although they name the same button, so a device's enable must bear
  // being called again while it is on.
  EXPECT_EQ(2, fake_enabled);
  EXPECT_STREQ("Joystick1 button 3", norl_button_name(w, a));
  int last = 0;
  EXPECT_EQ(1, norl_bind_button(w, &last, "Joystick1 button 255"));
  EXPECT_EQ(d->id | 255, last);

  // With 256 buttons the last index is 255. Device names are matched by exact case, unlike key
  // names, so "joystick1" finds nothing. An axis name is no button.
  const char* refused[] = {"Joystick1 button 256", "Joystick1 button -1", "Joystick1.key[256]",
                           "Joystick2 button 0",   "joystick1 button 0",  "Joystick1 axis 0"};
  for (const char* n : refused) {
    int code = 77;
    EXPECT_EQ(0, norl_bind_button(w, &code, n)) << n;
    EXPECT_EQ(77, code);
  }
  // Keys and aliases of keys bind as their key codes.
  int key = 0;
  ASSERT_EQ(1, norl_bind_button(w, &key, "right ctrl"));
  EXPECT_EQ(0x111D, key);
  norl_close_devices(w);
  norl_window_free(w);
}

TEST(BindButton, ButtonCountLimitsTheIndex) {
  norl_window* w = norl_window_alloc("t");
  add_fake_device(w, "Pad", 4);
  int code = 0;
  EXPECT_EQ(1, norl_bind_button(w, &code, "Pad button 3"));
  // The device's own count is the limit, not the 256 that codes have room for.
  EXPECT_EQ(0, norl_bind_button(w, &code, "Pad button 4"));
  norl_close_devices(w);
  norl_window_free(w);
}

TEST(DeviceIds, SumsOfCharactersAndCollisions) {
  norl_window* w = norl_window_alloc("t");
  // "ab": s0 = 'a', s1 = 'b'.
  int32_t id = norl_device_id(w, "ab");
  // 97 + 256 * 98 is 0x6261, so the id is 0x62610000. Masking with 0x7FFF before the shift keeps
  // the sign bit clear.
  EXPECT_EQ((int32_t)((('a' + 256 * 'b') & 0x7FFF) << 16), id);
  add_fake_device(w, "ab", 1);
  // "ab" is taken now, so the next id is one step of 0x10000 further: 0x62620000. The mask wraps
  // the sum within the id bits.
  int32_t next = norl_device_id(w, "ab");
  EXPECT_EQ((int32_t)(((uint32_t)id + 0x10000u) & 0x7FFF0000u), next);
  // An empty name would give 0, which is never an id.
  EXPECT_NE(0, norl_device_id(w, ""));
  norl_close_devices(w);
  norl_window_free(w);
}

}  // namespace
