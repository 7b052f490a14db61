// Named input devices and analog axes: the window's cursor, the joysticks
// (and, on request, the mouse as a device of relative axes).
#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/util.h"
#include "platform/norl_internal.h"

// Gives the cursor, the joysticks and the mouse one shape: a name, an id, axis and button counts
// and a table of operations, kept in a list on the window. Axes are opened by name and read on
// request, and a user count on the device decides when it is acquired and released. Buttons travel
// the other way, as changes pushed into the window's event queue. Joysticks are sampled when read
// or polled, while the mouse device gathers what it is told of motion and buttons.
struct norl_axis {
  norl_input_device* device;
  int index;
};

// ---- ids and the device list

static norl_input_device* norl_device_by_id(norl_window* window, int32_t id) {
  for (norl_input_device* d = window->devices; d; d = d->next)
    if (d->id == id) return d;
  return nullptr;
}

// Derives the id from the name, summing characters at even and odd places apart. "cursor" gives
// 324 and 346; 324 + 256 * 346 = 88900, cut to 15 bits, is 0x5B44, hence the id 0x5B440000. The
// low 16 bits stay 0, leaving room for a button index.
int32_t norl_device_id(norl_window* window, const char* name) {
  int s0 = 0, s1 = 0;
  for (int i = 0; name[i]; i++) {
    int c = (signed char)name[i];
    if (i % 2 == 0) s0 += c;
    else s1 += c;
  }
  uint32_t id = (uint32_t)((s0 + 256 * s1) & 0x7FFF) << 16;
  // A taken id, or 0, moves on to the next value, wrapping within the 15 bits. There are 32768
  // values, so the tries cover them all; a result of 0 means none is free.
  for (int tries = 0; tries < 65535; tries++) {
    if (id != 0 && !norl_device_by_id(window, (int32_t)id)) return (int32_t)id;
    id = (id + 0x10000u) & 0x7FFF0000u;
  }
  return 0;
}

// From here on the list owns the device, until norl_close_devices destroys it.
void norl_add_device(norl_window* window, norl_input_device* device) {
  device->window = window;
  device->next = window->devices;
  window->devices = device;
}

norl_input_device* norl_find_device(norl_window* window, const char* name) {
  if (!window) return nullptr;
  for (norl_input_device* d = window->devices; d; d = d->next)
    if (strcmp(d->name, name) == 0) return d;
  return nullptr;
}

void norl_poll_devices(norl_window* window) {
  for (norl_input_device* d = window->devices; d; d = d->next)
    if (d->buttons_enabled) d->ops->poll(d);
}

void norl_close_devices(norl_window* window) {
  norl_input_device* d = window->devices;
  // Cleared before anything is destroyed, so the mouse functions find no device instead of a freed
  // one. Axes still open keep pointing at their freed device and must not be read or closed after
  // this.
  window->devices = nullptr;
  window->mouse_device = nullptr;
  while (d) {
    norl_input_device* next = d->next;
    if (d->axis_users > 0) {
      d->axis_users = 0;
      d->ops->release(d);
    }
    d->ops->destroy(d);
    d = next;
  }
}

void norl_add_axis_name(norl_window* window, const char* name) {
  // The comparison by pointer below relies on equal strings being interned to one pointer.
  const char* interned = norl_intern(name);
  int n = 0;
  if (window->axis_names)
    for (; window->axis_names[n]; n++)
      if (window->axis_names[n] == interned) return;
  // Room for the new name and the terminating null: with three names present, five slots.
  window->axis_names = (const char**)mem_realloc(window->axis_names, sizeof(char*) * (n + 2));
  window->axis_names[n] = interned;
  window->axis_names[n + 1] = nullptr;
}

const char* const* norl_axis_names(norl_window* window) {
  static const char* const none[1] = {nullptr};
  if (!window || !window->axis_names) return none;
  return window->axis_names;
}

// A device name without white space or dots, cut so that it and a "#n"
// suffix stay within what the binding and axis parsers read.
static void norl_device_base_name(char* out, const char* instance) {
  int n = 0;
  for (const char* p = instance; *p && n < NORL_DEVICE_NAME_MAX - 6; p++) {
    // isspace is undefined for a negative char, hence the unsigned one. Space and dot go because
    // norl_open_axis ends the device name at them.
    unsigned char c = (unsigned char)*p;
    if (isspace(c) || c == '.') continue;
    out[n++] = (char)c;
  }
  out[n] = 0;
  if (n == 0) strcpy(out, "Device");
}

static void norl_unique_device_name(norl_window* window, char* name, const char* instance) {
  char base[NORL_DEVICE_NAME_MAX + 1];
  norl_device_base_name(base, instance);
  snprintf(name, NORL_DEVICE_NAME_MAX + 1, "%s", base);
  // Counting starts at 2, so three devices alike become Pad, Pad#2 and Pad#3.
  for (int k = 2; norl_find_device(window, name); k++)
    snprintf(name, NORL_DEVICE_NAME_MAX + 1, "%s#%d", base, k);
}

// ---- axes

norl_axis* norl_open_axis(norl_window* window, const char* name) {
  if (!window || !name) return nullptr;
  name = norl_lookup_alias(name);
  char device_name[64];
  int index = -1;
  // Reads two spellings, "Pad.axis[3]" and "Pad axis 3". The first pattern fails on the second
  // spelling because no dot follows the name. At most 63 characters and the terminator fill
  // device_name.
  if (sscanf(name, "%63[^.].axis[%d]", device_name, &index) != 2 && sscanf(name, "%63s axis %d", device_name, &index) != 2)
    return nullptr;
  if (index < 0) return nullptr;
  norl_input_device* device = norl_find_device(window, device_name);
  if (!device || index >= device->axis_count) return nullptr;
  // The first axis opened acquires the device; if that fails, the user count is still 0 and
  // nothing needs undoing.
  if (device->axis_users == 0 && !device->ops->acquire(device)) return nullptr;
  norl_axis* axis = (norl_axis*)mem_alloc(sizeof(norl_axis));
  axis->device = device;
  axis->index = index;
  device->axis_users++;
  return axis;
}

int norl_read_axis(norl_axis* axis) {
  if (!axis) return 0;
  return axis->device->ops->read_axis(axis->device, axis->index);
}

void norl_close_axis(norl_axis* axis) {
  if (!axis) return;
  norl_input_device* d = axis->device;
  // The device is released when its last open axis goes, so closing one axis doesn't disturb the
  // others.
  if (--d->axis_users <= 0) {
    d->ops->release(d);
    d->axis_users = 0;
  }
  free(axis);
}

// ---- the cursor device

static int norl_cursor_yes(norl_input_device*) { return 1; }
static void norl_cursor_nothing(norl_input_device*) {}
static int norl_cursor_read(norl_input_device* device, int axis) {
  int x = 0, y = 0, wx = 0, wy = 0;
  SDL_Window* native = device->window->native;
  if (!native) return 0;
  // Over the window the motion events keep the position; the global state
  // of the X11 driver is only refreshed by button and raw events, so a
  // plain move would read stale.
  if (SDL_GetMouseFocus() == native) {
    SDL_GetMouseState(&x, &y);
    return axis == 0 ? x : y;
  }
  // Outside the window the position is still given relative to it and may be negative: a pointer
  // at 500 with the window at 620 reads -120.
  SDL_GetGlobalMouseState(&x, &y);
  SDL_GetWindowPosition(native, &wx, &wy);
  return axis == 0 ? x - wx : y - wy;
}
static void norl_cursor_destroy(norl_input_device* device) { free(device); }

// Filled by position in the same order as the joystick table: enable, acquire, release, read,
// poll, destroy. The cursor has no buttons, so its poll does nothing.
static const norl_device_ops norl_cursor_ops = {norl_cursor_yes,  norl_cursor_yes,     norl_cursor_nothing,
                                                norl_cursor_read, norl_cursor_nothing, norl_cursor_destroy};

void norl_add_cursor_device(norl_window* window) {
  norl_input_device* d = (norl_input_device*)mem_alloc(sizeof(norl_input_device));
  memset(d, 0, sizeof *d);
  strcpy(d->name, "cursor");
  d->id = norl_device_id(window, d->name);
  d->axis_count = 2;
  d->ops = &norl_cursor_ops;
  norl_add_device(window, d);
  norl_define_alias("cursor-x", "cursor.axis[0]");
  norl_define_alias("cursor-y", "cursor.axis[1]");
}

// ---- joysticks

struct norl_stick {
  SDL_Joystick* joystick;
  // The state at the last poll, 0 or 0x80.
  unsigned char buttons[NORL_DEVICE_MAX_BUTTONS];
};

// The stored states start released and are left alone: a button held
// when it is bound is a press at the first poll.
static int norl_stick_enable(norl_input_device*) { return 1; }
static int norl_stick_acquire(norl_input_device*) { return 1; }
static void norl_stick_release(norl_input_device*) {}
static int norl_stick_read(norl_input_device* d, int axis) {
  norl_stick* s = (norl_stick*)d->impl;
  SDL_JoystickUpdate();
  int v = SDL_JoystickGetAxis(s->joystick, axis);
  // -32768 becomes -32767, so the range is the same on both sides of 0.
  return v < -32767 ? -32767 : v;
}
// Pushes changes since the last poll, stamped with the time of the poll; a press and release
// between two polls goes unnoticed. Button 3 of a device with id 0x5B440000 gets the code
// 0x5B440003.
static void norl_stick_poll(norl_input_device* d) {
  norl_stick* s = (norl_stick*)d->impl;
  SDL_JoystickUpdate();
  for (int b = 0; b < d->button_count; b++) {
    unsigned char now = SDL_JoystickGetButton(s->joystick, b) ? 0x80 : 0;
    if (now != s->buttons[b]) {
      s->buttons[b] = now;
      norl_push_event(d->window, d->id | b, now != 0);
    }
  }
}
static void norl_stick_destroy(norl_input_device* d) {
  norl_stick* s = (norl_stick*)d->impl;
  norl_log("Killing %s\n", d->name);
  if (s->joystick) SDL_JoystickClose(s->joystick);
  free(s);
  free(d);
}

static const norl_device_ops norl_stick_ops = {norl_stick_enable, norl_stick_acquire, norl_stick_release,
                                               norl_stick_read,   norl_stick_poll,    norl_stick_destroy};

// The device joins the window's list at the very end, so the early exits just free it, and its
// name and id stay available to the next stick.
static void norl_open_stick(norl_window* window, int index) {
  const char* instance = SDL_JoystickNameForIndex(index);
  if (!instance) instance = "Joystick";
  norl_log("%s (%s)\n", instance, instance);
  norl_input_device* d = (norl_input_device*)mem_alloc(sizeof(norl_input_device));
  memset(d, 0, sizeof *d);
  norl_unique_device_name(window, d->name, instance);
  d->id = norl_device_id(window, d->name);
  SDL_Joystick* joystick = SDL_JoystickOpen(index);
  if (!joystick) {
    norl_log("Can't create \"%s\"\n", d->name);
    free(d);
    return;
  }
  int axes = SDL_JoystickNumAxes(joystick), buttons = SDL_JoystickNumButtons(joystick);
  // SDL reports an error as a negative count, which is treated as none.
  if (axes < 0) axes = 0;
  if (buttons < 0) buttons = 0;
  if (axes == 0 && buttons == 0) {
    norl_log("Ignoring Dunsel device\n");
    SDL_JoystickClose(joystick);
    free(d);
    return;
  }
  norl_log("%d axes, %d keys\n", axes, buttons);
  if (axes > NORL_DEVICE_MAX_AXES) {
    norl_log("Wow! This thing has a lot of axes!\nThe first ignored axis is called \"axis %d\"\n", NORL_DEVICE_MAX_AXES);
    axes = NORL_DEVICE_MAX_AXES;
  }
  // Button indexes live in the low 8 bits of an event code.
  if (buttons > NORL_DEVICE_MAX_BUTTONS) {
    norl_log("Wow! This thing has a lot of buttons!\nThe first ignored button is called \"button %d\"\n",
             NORL_DEVICE_MAX_BUTTONS);
    buttons = NORL_DEVICE_MAX_BUTTONS;
  }
  norl_stick* s = (norl_stick*)mem_alloc(sizeof(norl_stick));
  memset(s, 0, sizeof *s);
  s->joystick = joystick;
  d->impl = s;
  d->axis_count = axes;
  d->button_count = buttons;
  d->ops = &norl_stick_ops;
  for (int a = 0; a < axes; a++) {
    norl_log("axis %d is %s\n", a, "absolute");
    char axis_name[128];
    // This is the second spelling norl_open_axis reads, so a listed name can be used to open the
    // axis.
    snprintf(axis_name, sizeof axis_name, "%.63s axis %d", d->name, a);
    norl_log("Adding axis \"%s\"\n", axis_name);
    norl_add_axis_name(window, axis_name);
  }
  norl_add_device(window, d);
}

// ---- the mouse as a device: relative axes and buttons, from the pump

struct norl_mouse {
  int motion[2];
  unsigned char buttons[3];
};

// Pumps first so that waiting motion is counted, then hands out the sum and resets it: moves of 5,
// -2 and 4 read as 7, and the next read without motion gives 0. Two axes opened on the same index
// therefore split the movement between them.
static int norl_mouse_read(norl_input_device* d, int axis) {
  norl_mouse* m = (norl_mouse*)d->impl;
  norl_pump_messages(d->window);
  int v = m->motion[axis];
  m->motion[axis] = 0;
  return v;
}
static void norl_mouse_destroy(norl_input_device* d) {
  norl_log("Killing %s\n", d->name);
  free(d->impl);
  free(d);
}
static const norl_device_ops norl_mouse_ops = {norl_cursor_yes, norl_cursor_yes,     norl_cursor_nothing,
                                               norl_mouse_read, norl_cursor_nothing, norl_mouse_destroy};

// Adds up even while no axis is open, so the first read includes earlier movement.
void norl_mouse_device_motion(norl_window* window, int dx, int dy) {
  norl_input_device* d = window->mouse_device;
  if (!d) return;
  norl_mouse* m = (norl_mouse*)d->impl;
  m->motion[0] += dx;
  m->motion[1] += dy;
}

// A repeated state is dropped. While the buttons aren't enabled nothing is recorded, so a button
// pressed before enabling and let go afterwards gives no release event.
void norl_mouse_device_button(norl_window* window, int button, int pressed, int32_t ms) {
  norl_input_device* d = window->mouse_device;
  if (!d || !d->buttons_enabled || button < 0 || button >= d->button_count) return;
  norl_mouse* m = (norl_mouse*)d->impl;
  unsigned char now = pressed ? 0x80 : 0;
  if (m->buttons[button] == now) return;
  m->buttons[button] = now;
  norl_push_event_ms(window, d->id | button, pressed, ms);
}

static void norl_add_mouse_device(norl_window* window) {
  norl_log("%s (%s)\n", "Mouse", "Mouse");
  norl_input_device* d = (norl_input_device*)mem_alloc(sizeof(norl_input_device));
  memset(d, 0, sizeof *d);
  norl_unique_device_name(window, d->name, "Mouse");
  d->id = norl_device_id(window, d->name);
  norl_mouse* m = (norl_mouse*)mem_alloc(sizeof(norl_mouse));
  memset(m, 0, sizeof *m);
  d->impl = m;
  d->axis_count = 2;
  d->button_count = 3;
  d->ops = &norl_mouse_ops;
  norl_log("%d axes, %d keys\n", 2, 3);
  norl_log("axis %d is %s\n", 0, "relative");
  norl_log("axis %d is %s\n", 1, "relative");
  norl_add_device(window, d);
  // A second pointer to the listed device, used by the motion and button functions above; the list
  // remains the owner.
  window->mouse_device = d;
}

void norl_open_dinput(norl_window* window) {
  if (!norl_option_flag("dinput", 1)) {
    norl_log("DirectInput disabled\n");
    return;
  }
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
    norl_log("Can't open direct input library\n");
    return;
  }
  window->joysticks_up = 1;
  norl_log("DirectInput roll call...\n");
  // The mouse comes before the sticks, so a stick that is also called Mouse becomes Mouse#2 and
  // the mouse aliases keep their meaning.
  if (!norl_option_flag("dinputsticksonly", 1)) norl_add_mouse_device(window);
  int count = SDL_NumJoysticks();
  for (int i = 0; i < count; i++) norl_open_stick(window, i);
  norl_log("End of DirectInput roll call\n");
  // An alias is looked up when an axis is opened, so it can be defined without its device; opening
  // such an axis returns null.
  norl_define_alias("mouse-x", "Mouse.axis[0]");
  norl_define_alias("mouse-y", "Mouse.axis[1]");
  norl_define_alias("mouse-left", "Mouse.key[0]");
  norl_define_alias("mouse-right", "Mouse.key[1]");
  norl_define_alias("mouse-middle", "Mouse.key[2]");
  norl_define_alias("joystick-a-x", "Joystick1.axis[0]");
  norl_define_alias("joystick-a-y", "Joystick1.axis[1]");
  norl_define_alias("joystick-a-1", "Joystick1.key[0]");
  norl_define_alias("joystick-a-2", "Joystick1.key[1]");
  norl_define_alias("joystick-b-x", "Joystick2.axis[0]");
  norl_define_alias("joystick-b-y", "Joystick2.axis[1]");
  norl_define_alias("joystick-b-1", "Joystick2.key[0]");
  norl_define_alias("joystick-b-2", "Joystick2.key[1]");
}
